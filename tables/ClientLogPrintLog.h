// The print-log lines of the client log table: file, level, format and the line of each operation.
// Readers of the print log (the tool counts the insert failures) compare against these.
#ifndef LOGDB_CLIENTLOGPRINTLOG_H
#define LOGDB_CLIENTLOGPRINTLOG_H

namespace Movrel {

constexpr char kClientLogPrintFile[] = "TbClientLog";
constexpr int kClientLogPrintLevel = 6;
constexpr char kClientLogPrintFormat[] = "sqlite3_exec ERROR error msg = %s";

// CTbClientLog::CreateDBTable: the table could not be made ready, or is left unused.
constexpr int kClientLogLineCreate = 74;
// CTbClientLog::AddClientLogInfo (and the handler's worker for it): an entry was not written.
constexpr int kClientLogLineInsert = 124;
// CTbClientLog::DeleteClientLogInfo: a prune did not run.
constexpr int kClientLogLineDelete = 156;

}  // namespace Movrel

#endif  // LOGDB_CLIENTLOGPRINTLOG_H
