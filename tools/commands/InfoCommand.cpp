// info: the store's path, size, encryption, journal, pages, entries, first and last entry.
#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "CSqliteStmt.h"
#include "CToolPlatform.h"
#include "commands/Command.h"
#include "common/ToolError.h"
#include "common/ToolText.h"
#include "common/ToolTime.h"
#include "output/COutput.h"
#include "store/CReadStore.h"
#include "store/ReadQuery.h"

namespace logdb_tool {

namespace {

std::string Size(long long nBytes) {
  char sz[64];
  if (nBytes < 1024) {
    std::snprintf(sz, sizeof(sz), "%lld bytes", nBytes);
  } else if (nBytes < 1024 * 1024) {
    // 1536 bytes gives "1.5 KB (1536 bytes)"; the exact count stays beside the rounded one.
    std::snprintf(sz, sizeof(sz), "%.1f KB (%lld bytes)", static_cast<double>(nBytes) / 1024.0, nBytes);
  } else {
    std::snprintf(sz, sizeof(sz), "%.1f MB (%lld bytes)", static_cast<double>(nBytes) / 1048576.0, nBytes);
  }
  return sz;
}

// Runs a statement that yields one row of integers; false when it yields none.
bool QueryInts(const CReadStore& store, const char* szSql, std::vector<int64_t>* pValues, std::vector<bool>* pNull) {
  Movrel::CSqliteStmt stmt;
  int rc = stmt.Prepare(store.Db(), szSql);
  if (rc != SQLITE_OK) store.Fail(rc, "reading failed");
  rc = sqlite3_step(stmt.get());
  // No row is not an error; the caller's vectors keep their old contents.
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) store.Fail(rc, "reading failed");
  pValues->clear();
  pNull->clear();
  for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
    pValues->push_back(sqlite3_column_int64(stmt.get(), i));
    // SQLite reads NULL as 0 through the integer call, so the flag is what tells the two apart.
    pNull->push_back(sqlite3_column_type(stmt.get(), i) == SQLITE_NULL);
  }
  return true;
}

std::string PragmaText(const CReadStore& store, const char* szSql) {
  Movrel::CSqliteStmt stmt;
  if (stmt.Prepare(store.Db(), szSql) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW) return "?";
  return ColumnText(stmt.get(), 0);
}

int RunInfo(const std::string& path) {
  CReadStore store(path);
  store.Open();
  const CToolPlatform::FileStatus st = CToolPlatform::Status(path);
  const CToolPlatform::FileStatus wal = CToolPlatform::Status(path + "-wal");
  // SQLite keeps the write-ahead log beside the database under this suffix; when its status cannot
  // be read, the size line leaves it out.
  const bool bWal = wal.nError == 0;
  std::vector<std::pair<std::string, std::string>> lines;
  lines.emplace_back("path", path);
  lines.emplace_back("size", Size(st.nSize) + (bWal ? ", write-ahead log " + Size(wal.nSize) : ""));
  lines.emplace_back("encryption",
                     store.Keyed() ? "SQLCipher 3 format, 4 KB pages (opened with the configured key)" : "none");
  lines.emplace_back("journal mode", PragmaText(store, "PRAGMA main.journal_mode"));
  std::vector<int64_t> v;
  std::vector<bool> bNull;
  {
    std::vector<int64_t> size, count, freed;
    if (QueryInts(store, "PRAGMA main.page_size", &size, &bNull) &&
        QueryInts(store, "PRAGMA main.page_count", &count, &bNull) &&
        QueryInts(store, "PRAGMA main.freelist_count", &freed, &bNull)) {
      lines.emplace_back("pages", std::to_string(count[0]) + " of " + std::to_string(size[0]) + " bytes, " +
                                      std::to_string(freed[0]) + " free");
    }
  }
  // An aggregate without GROUP BY yields one row even for an empty table, so v[0] exists
  // afterwards.
  QueryInts(store, "SELECT count(*) FROM main.ClientLog", &v, &bNull);
  lines.emplace_back("entries", std::to_string(v[0]));
  // On an empty table min and max are NULL and would be printed as 0.
  if (v[0] > 0) {
    QueryInts(store, "SELECT min(nID), max(nID), min(nOperTime), max(nOperTime) FROM main.ClientLog", &v, &bNull);
    lines.emplace_back("ids", std::to_string(v[0]) + " to " + std::to_string(v[1]));
    lines.emplace_back("times", FormatTime(v[2]) + " to " + FormatTime(v[3]) + (IsUtc() ? " UTC" : ""));
  }
  lines.emplace_back("engine", std::string("SQLite ") + sqlite3_libversion());
  COutput& out = COutput::Stdout();
  for (const auto& l : lines) {
    std::string line = l.first + ":";
    // Pads label and colon to 14 columns: "path:" gets 9 spaces, "journal mode:" gets 1. The
    // subtraction is unsigned, so a label may have at most 13 characters.
    line.append(14 - line.size(), ' ');
    out.Write(line + Printable(l.second) + "\n");
  }
  out.Finish();
  return kExitOk;
}

}  // namespace

CommandRunner AddInfoCommand(CLI::App& app, const StoreOptions& store, bool) {
  app.add_subcommand("info", "Path, size, encryption, journal, pages, entries, first and last entry");
  return [&store]() -> int { return RunInfo(ReadStorePath(store)); };
}

}  // namespace logdb_tool
