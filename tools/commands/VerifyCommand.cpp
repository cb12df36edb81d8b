// verify: the file's integrity, the tables as the library makes them and the dictionaries as it
// seeds them; the exit code says whether the store is sound.
#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CSqliteStmt.h"
#include "LogDictionaries.h"
#include "commands/Command.h"
#include "common/ToolError.h"
#include "common/ToolText.h"
#include "output/COutput.h"
#include "store/CReadStore.h"
#include "store/CStoreFile.h"
#include "store/ReadQuery.h"

namespace logdb_tool {

namespace {

// Opens the store read-write once, which rolls back a change that was interrupted (a hot journal a
// read-only connection cannot roll back), and says so when there was one.
void Repair(const std::string& path) {
  const bool bJournal = PathExists(path + "-journal");
  {
    CStoreFile file;
    file.Open(path, false);
    file.QueryInt("SELECT count(*) FROM sqlite_master", "reading " + Printable(path));
  }
  if (bJournal && !PathExists(path + "-journal")) {
    COutput::Stdout().Write("rolled back an interrupted change of " + Printable(path) + "\n");
  }
}

int RunVerify(const std::string& path, bool bRepair) {
  if (bRepair) Repair(path);
  CReadStore store(path);
  store.Open(false);
  COutput& out = COutput::Stdout();
  int nProblems = 0;
  auto report = [&](bool bOk, const std::string& what, const std::string& detail = "") {
    if (!bOk) ++nProblems;
    out.Write(std::string(bOk ? "ok      " : "FAILED  ") + Printable(what) +
              (detail.empty() ? "" : ": " + Printable(detail)) + "\n");
  };

  // The file's pages and indexes.
  {
    Movrel::CSqliteStmt stmt;
    int rc = stmt.Prepare(store.Db(), "PRAGMA main.integrity_check(20)");
    std::string problems;
    int nLines = 0;
    while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      const std::string line = ColumnText(stmt.get(), 0);
      if (line == "ok") continue;
      problems += (nLines++ ? "; " : "") + line;
    }
    if (rc != SQLITE_DONE) {
      report(false, "integrity check", "could not run: " + CReadStore::Reason(rc));
    } else {
      report(problems.empty(), "integrity check", problems);
    }
  }

  // The tables as the library makes them.
  struct Expected {
    const char* szTable;
    std::vector<std::pair<const char*, const char*>> columns;
  };
  std::vector<std::pair<const char*, const char*>> clientColumns;
  for (const LogColumn& c : ClientLogColumns()) clientColumns.emplace_back(c.szName, c.szType);
  const std::vector<Expected> tables = {
      {"ClientLog", clientColumns},
      {"DevLog",
       {{"nID", "BIGINT"},
        {"szUserName", "varchar(64)"},
        {"nOperTime", "BIGINT"},
        {"nLogType", "INT"},
        {"szDecrInfo", "varchar(256)"},
        {"szDevID", "varchar(32)"},
        {"szDevName", "varchar(256)"},
        {"nDevType", "INT"},
        {"szChnlID", "varchar(32)"},
        {"szChnlName", "varchar(256)"},
        {"szNote", "varchar(256)"}}},
      {"logtype", {{"nID", "BIGINT"}, {"szLogType", "varchar(256)"}}},
      {"decrinfo", {{"nID", "BIGINT"}, {"szDecrInfo", "varchar(256)"}}},
      {"devtype", {{"nID", "BIGINT"}, {"szDevType", "varchar(256)"}}},
  };
  std::map<std::string, bool> tableSound;
  for (const Expected& t : tables) {
    Movrel::CSqliteStmt master;
    master.Prepare(store.Db(), "SELECT type, sql FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE");
    sqlite3_bind_text(master.get(), 1, t.szTable, -1, SQLITE_STATIC);
    int rc = sqlite3_step(master.get());
    const std::string what = std::string("table ") + t.szTable;
    if (rc != SQLITE_ROW) {
      report(false, what, rc == SQLITE_DONE ? "missing" : CReadStore::Reason(rc));
      continue;
    }
    const std::string type = ColumnText(master.get(), 0);
    std::string sql = ColumnText(master.get(), 1);
    for (char& c : sql) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type != "table" || sql.compare(0, 20, "create virtual table") == 0) {
      report(false, what, "is a " + (type == "table" ? std::string("virtual table") : type) + ", not a plain table");
      continue;
    }
    std::vector<std::string> names, types;
    std::string detail;
    for (const LogColumnInfo& c : TableColumns(store.Db(), t.szTable, &rc)) {
      names.push_back(c.name);
      types.push_back(c.type);
      if (c.bGenerated) detail += (detail.empty() ? "" : "; ") + c.name + " is computed";
      if (c.bPrimaryKey && c.name != "nID") detail += (detail.empty() ? "" : "; ") + c.name + " is the primary key";
    }
    if (rc != SQLITE_DONE) {
      report(false, what, "columns could not be read: " + CReadStore::Reason(rc));
      continue;
    }
    for (size_t i = 0; i < std::max(names.size(), t.columns.size()); ++i) {
      if (i >= names.size()) {
        detail += (detail.empty() ? "" : "; ") + std::string("lacks ") + t.columns[i].first;
      } else if (i >= t.columns.size()) {
        detail += (detail.empty() ? "" : "; ") + std::string("has the extra column ") + names[i];
      } else if (sqlite3_stricmp(names[i].c_str(), t.columns[i].first) != 0) {
        detail += (detail.empty() ? "" : "; ") + std::string("column ") + std::to_string(i + 1) + " is " + names[i] +
                  ", not " + t.columns[i].first;
      } else if (sqlite3_stricmp(types[i].c_str(), t.columns[i].second) != 0) {
        detail += (detail.empty() ? "" : "; ") + names[i] + " is " + (types[i].empty() ? "untyped" : types[i]) +
                  ", not " + t.columns[i].second;
      }
    }
    tableSound[t.szTable] = detail.empty();
    report(detail.empty(), what, detail);
  }

  // The dictionaries hold what the library seeds them with.
  struct Dictionary {
    const char* szTable;
    const char* szColumn;
    const Movrel::LogDictEntry* pRows;
    int nRows;
  };
  const Dictionary dicts[] = {
      {"logtype", "szLogType", Movrel::kLogTypeDict, Movrel::DictSize(Movrel::kLogTypeDict)},
      {"decrinfo", "szDecrInfo", Movrel::kDecrInfoDict, Movrel::DictSize(Movrel::kDecrInfoDict)},
      {"devtype", "szDevType", Movrel::kDevTypeDict, Movrel::DictSize(Movrel::kDevTypeDict)},
  };
  for (const Dictionary& d : dicts) {
    if (!tableSound[d.szTable]) continue;
    Movrel::CSqliteStmt stmt;
    const std::string sql = std::string("SELECT nID, ") + d.szColumn + " FROM main." + d.szTable + " ORDER BY nID";
    int rc = stmt.Prepare(store.Db(), sql.c_str());
    std::string detail;
    int i = 0;
    while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      const int64_t nID = sqlite3_column_int64(stmt.get(), 0);
      const std::string text = ColumnText(stmt.get(), 1);
      if (i >= d.nRows) {
        detail += (detail.empty() ? "" : "; ") + std::string("extra row ") + std::to_string(nID);
      } else if (nID != d.pRows[i].nID || text != d.pRows[i].szText) {
        detail += (detail.empty() ? "" : "; ") + std::string("row ") + std::to_string(nID) + " '" + text +
                  "', expected " + std::to_string(d.pRows[i].nID) + " '" + d.pRows[i].szText + "'";
      }
      ++i;
    }
    if (rc != SQLITE_DONE) {
      detail = "could not be read: " + CReadStore::Reason(rc);
    } else if (i < d.nRows) {
      detail += (detail.empty() ? "" : "; ") + std::string("holds ") + std::to_string(i) + " of its " +
                std::to_string(d.nRows) + " rows";
    }
    report(detail.empty(), std::string("dictionary ") + d.szTable, detail);
  }

  // The library's schema has no trigger and no view; anything else is the file author's.
  {
    Movrel::CSqliteStmt stmt;
    int rc = stmt.Prepare(store.Db(),
                          "SELECT type, name FROM main.sqlite_master WHERE type IN ('trigger', 'view') ORDER BY name");
    std::string found;
    while (stmt.get() != nullptr && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      found += (found.empty() ? "" : ", ") + ColumnText(stmt.get(), 0) + " " + ColumnText(stmt.get(), 1);
    }
    report(found.empty(), "no triggers or views", found.empty() ? "" : "the file carries " + found);
  }
  out.Write(nProblems == 0 ? "The store is sound.\n"
                           : std::to_string(nProblems) + (nProblems == 1 ? " problem" : " problems") + " found.\n");
  out.Finish();
  return nProblems == 0 ? kExitOk : kExitFailed;
}

}  // namespace

CommandRunner AddVerifyCommand(CLI::App& app, const StoreOptions& store, bool) {
  CLI::App* pVerify =
      app.add_subcommand("verify", "Check the file's integrity, the tables and the dictionaries; exit 0 only when sound");
  auto pRepair = std::make_shared<bool>(false);
  pVerify->add_flag("--repair", *pRepair,
                    "First roll back a change that was interrupted (this opens the store for writing once)");
  return [&store, pRepair]() -> int { return RunVerify(ReadStorePath(store), *pRepair); };
}

}  // namespace logdb_tool
