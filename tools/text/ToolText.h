// Text shown to a person: control bytes escaped, widths measured in terminal columns.
#ifndef LOGDB_TOOLS_TEXT_TOOLTEXT_H
#define LOGDB_TOOLS_TEXT_TOOLTEXT_H

#include <cstddef>
#include <string>

namespace logdb_tool {

// The text with everything a terminal could take as a control sequence shown escaped: C0 controls
// and DEL as \t, \n, \r or \xNN, C1 controls, the bidirectional overrides and isolates and the
// invisible format characters (zero-width spaces and joiners, the soft hyphen, the byte-order mark,
// tags, line and paragraph separators) as \uNNNN or \UNNNNNNNN, bytes that are not UTF-8 as \xNN. Everything else
// (UTF-8 included) is kept. Any thread.
std::string Printable(const std::string& text);

// Makes the tool's text functions measure UTF-8 whatever the user's locale (LC_CTYPE only), and the
// console take UTF-8 (CToolPlatform::InitConsole). Call once at start-up, before other threads run. Returns true when
// the user's own locale is UTF-8, that is when the terminal may be sent non-ASCII symbols (an ellipsis, bar blocks).
bool InitTextLocale();
// What InitTextLocale found.
bool TerminalTakesUtf8();

// Columns a printable UTF-8 text takes on a terminal (CToolPlatform::CodePointColumns: CJK
// characters take two, combining marks none).
size_t DisplayWidth(const std::string& text);

// The text cut to at most nColumns terminal columns, ending in an ellipsis when cut.
std::string FitWidth(const std::string& text, size_t nColumns);

// Appends text as a JSON string (quotes included): control characters, C1 controls and the
// bidirectional overrides escaped, bytes that are not UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, const std::string& text);

// Appends one CSV field (RFC 4180): quoted when it holds a separator, a quote, a line break or edge
// blanks.
void AppendCsvField(std::string& out, const std::string& text);

// The smallest number of single-character edits that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_TEXT_TOOLTEXT_H
