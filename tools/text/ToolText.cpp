#include "tools/text/ToolText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

bool g_bTerminalUtf8 = false;

// Decodes the UTF-8 sequence at s[i]. Returns its length with *pCode set, or 0 when the bytes there
// are no well-formed sequence (overlong forms and surrogates included).
size_t DecodeUtf8(const std::string& s, size_t i, char32_t* pCode) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *pCode = b0;
    return 1;
  }
  size_t nLen;
  char32_t code;
  char32_t nMin;
  if ((b0 & 0xE0) == 0xC0) {
    nLen = 2, code = b0 & 0x1F, nMin = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    nLen = 3, code = b0 & 0x0F, nMin = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    nLen = 4, code = b0 & 0x07, nMin = 0x10000;
  } else {
    return 0;
  }
  if (i + nLen > s.size()) return 0;
  for (size_t k = 1; k < nLen; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < nMin || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  *pCode = code;
  return nLen;
}

// Code points that reorder or hide what follows them on screen.
bool IsBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// Code points a terminal shows as nothing or as a line break: zero-width spaces and joiners, the
// soft hyphen, invisible operators, the byte-order mark, interlinear annotations, tags, the line and
// paragraph separators (Unicode's format characters, Cf, and Zl, Zp). Text that holds them looks
// like text that does not.
bool IsInvisible(char32_t c) {
  return IsBidiControl(c) || c == 0x00AD || c == 0x034F || c == 0x180E || (c >= 0x200B && c <= 0x200D) || c == 0x2028 ||
         c == 0x2029 || (c >= 0x2060 && c <= 0x2064) || (c >= 0x206A && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

bool NeedsCare(const std::string& s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return true;
  }
  return false;
}

void AppendHex(std::string& out, const char* szFormat, unsigned nValue) {
  char sz[16];
  std::snprintf(sz, sizeof(sz), szFormat, nValue);
  out += sz;
}

int CodeWidth(char32_t c) {
  if (c < 0x80) return 1;
  const int n = CToolPlatform::CodePointColumns(c);
  return n < 0 ? 1 : n;
}

}  // namespace

std::string Printable(const std::string& text) {
  if (!NeedsCare(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t nLen = DecodeUtf8(text, i, &c);
    if (nLen == 0) {
      AppendHex(out, "\\x%02X", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(out, "\\x%02X", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || IsInvisible(c)) {
      AppendHex(out, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
    } else {
      out.append(text, i, nLen);
    }
    i += nLen;
  }
  return out;
}

bool InitTextLocale() {
  g_bTerminalUtf8 = CToolPlatform::InitConsole();
  return g_bTerminalUtf8;
}

bool TerminalTakesUtf8() { return g_bTerminalUtf8; }

size_t DisplayWidth(const std::string& text) {
  size_t nWidth = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t nLen = DecodeUtf8(text, i, &c);
    if (nLen == 0) {
      ++nWidth;
      ++i;
      continue;
    }
    nWidth += static_cast<size_t>(CodeWidth(c));
    i += nLen;
  }
  return nWidth;
}

std::string FitWidth(const std::string& text, size_t nColumns) {
  if (DisplayWidth(text) <= nColumns) return text;
  const char* szEllipsis = g_bTerminalUtf8 ? "\xE2\x80\xA6" : "...";
  const size_t nEllipsis = g_bTerminalUtf8 ? 1 : 3;
  if (nColumns < nEllipsis) return std::string(nColumns, '.');
  const size_t nRoom = nColumns - nEllipsis;
  std::string out;
  size_t nWidth = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t nLen = DecodeUtf8(text, i, &c);
    const size_t nCode = nLen == 0 ? 1 : static_cast<size_t>(CodeWidth(c));
    if (nLen == 0) nLen = 1;
    if (nWidth + nCode > nRoom) break;
    out.append(text, i, nLen);
    nWidth += nCode;
    i += nLen;
  }
  return out + szEllipsis;
}

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  size_t nRun = 0;  // start of the bytes that go out as they are
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    char32_t c = b;
    const size_t nLen = b < 0x80 ? 1 : DecodeUtf8(text, i, &c);
    if (nLen > 1 && !(c <= 0x9F) && !IsInvisible(c)) {
      i += nLen;
      continue;
    }
    out.append(text, nRun, i - nRun);
    if (nLen == 0) {
      out += "\\ufffd";
      i += 1;
    } else {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c > 0xFFFF) {  // JSON spells it as a surrogate pair
            AppendHex(out, "\\u%04x", 0xD800u + ((static_cast<unsigned>(c) - 0x10000u) >> 10));
            AppendHex(out, "\\u%04x", 0xDC00u + ((static_cast<unsigned>(c) - 0x10000u) & 0x3FFu));
          } else {
            AppendHex(out, "\\u%04x", static_cast<unsigned>(c));
          }
      }
      i += nLen;
    }
    nRun = i;
  }
  out.append(text, nRun, std::string::npos);
  out += '"';
}

void AppendCsvField(std::string& out, const std::string& text) {
  const bool bQuote = text.find_first_of(",\"\r\n") != std::string::npos ||
                      (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!bQuote) {
    out += text;
    return;
  }
  out += '"';
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t nDiag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t nUp = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, nDiag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      nDiag = nUp;
    }
  }
  return row[b.size()];
}

}  // namespace logdb_tool
