// Rows of the log read one at a time, in the order a reader was asked for.
#ifndef LOGDB_TOOLS_STORE_IROWCURSOR_H
#define LOGDB_TOOLS_STORE_IROWCURSOR_H

#include <string>

#include "tools/store/LogRow.h"

namespace logdb_tool {

// One pass over the rows a reader selected. The pass holds the source's read transaction from the
// first Next until it ends or the cursor is destroyed; a cursor dies before the reader that made it.
// Used from the reader's thread only.
class IRowCursor {
 public:
  virtual ~IRowCursor() = default;

  // Reads the next row into *pRow (reusing its buffers) and returns true; false at the end and when
  // reading failed (Failed() tells which). After false, pRow is left as it was.
  virtual bool Next(LogRow* pRow) = 0;
  // Whether the pass ended on an error rather than at its end.
  virtual bool Failed() const = 0;
  // Whether that error was the source being held by a writer (its recovery): worth a look later.
  virtual bool Busy() const = 0;
  // Throws the reader's store error for the failure, what saying where it happened.
  [[noreturn]] virtual void Fail(const std::string& what) const = 0;
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_IROWCURSOR_H
