// list, export, follow and count: rows streamed from one prepared statement to the output.
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <vector>

#include "CCursorFile.h"
#include "COutput.h"
#include "CReadStore.h"
#include "CSqliteStmt.h"
#include "ReadCommands.h"
#include "ReadRunners.h"
#include "ToolError.h"

namespace logdb_tool {

namespace {

// How often follow looks for new entries, and how many it takes per read transaction.
const int kFollowPollMs = 200;
const int kFollowBatch = 1000;

std::atomic<bool> g_bStop{false};

void OnStopSignal(int) { g_bStop = true; }

// follow's and export's --cursor-file: the last entry written, recorded once it has been flushed.
struct CursorState {
  std::unique_ptr<CCursorFile> pFile;
  int64_t nWritten = 0;
  int64_t nSaved = 0;

  void Save() {
    if (pFile && nWritten != nSaved) {
      pFile->Save(nWritten);
      nSaved = nWritten;
    }
  }
};

void Prepare(const CReadStore& store, Movrel::CSqliteStmt& stmt, const std::string& sql) {
  const int rc = stmt.Prepare(store.Db(), sql.c_str());
  if (rc != SQLITE_OK) store.Fail(rc, "the query failed");
}

int Bind(const CReadStore& store, sqlite3_stmt* pStmt, const ReadFilter& filter) {
  const int n = BindFilter(pStmt, filter);
  if (n < 0) store.Fail(SQLITE_ERROR, "the query failed");
  return n;
}

// The newest id in the table, or 0 when it is empty.
int64_t MaxId(const CReadStore& store, Movrel::CSqliteStmt& stmt) {
  if (stmt.get() == nullptr) Prepare(store, stmt, "SELECT max(nID) FROM main.ClientLog");
  sqlite3_reset(stmt.get());
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) {
    sqlite3_reset(stmt.get());
    store.Fail(rc, "reading the newest id failed");
  }
  const int64_t nMax = sqlite3_column_int64(stmt.get(), 0);
  sqlite3_reset(stmt.get());  // ends the read transaction
  return nMax;
}

// Steps a listing to its end, each row to the writer. A step that fails ends the listing with a
// store error that says how far it got. With pCursor, what is written is flushed and recorded every
// kFollowBatch rows.
long long StreamRows(const CReadStore& store, sqlite3_stmt* pStmt, CRowWriter& writer, CursorState* pCursor = nullptr) {
  LogRow row;
  long long nRows = 0;
  int rc;
  while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
    ReadLogRow(pStmt, &row);
    writer.Add(row);
    ++nRows;
    if (pCursor) {
      pCursor->nWritten = row.nID;
      if (nRows % kFollowBatch == 0) {
        writer.Flush();
        pCursor->Save();
      }
    }
  }
  if (rc != SQLITE_DONE) {
    writer.Finish(false);
    try {
      COutput::Stdout().Flush();
      if (pCursor) pCursor->Save();
    } catch (const ToolError&) {
    }
    store.Fail(rc, "listing stopped after " + std::to_string(nRows) + (nRows == 1 ? " entry" : " entries"));
  }
  return nRows;
}

// New entries as they are committed, until SIGINT or SIGTERM. Each look is a short read
// transaction: the newest id first, then the new rows in batches, each batch read whole before it
// is written, so a slow reader of the output never holds back the writer's checkpoints.
// With a cursor, each batch is recorded once it is flushed, and ids that went back are an error.
void Follow(const CReadStore& store, const ReadFilter& filter, int64_t nSeen, CRowWriter& writer, CursorState& cursor) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);  // no SA_RESTART: the wait ends at once
  sigaction(SIGTERM, &action, nullptr);
  Movrel::CSqliteStmt maxStmt, batchStmt;
  Prepare(store, batchStmt,
          std::string("SELECT ") + LogRowColumns() + " FROM main.ClientLog" + WhereSql(filter, "nID > ? AND nID <= ?") +
              " ORDER BY nID LIMIT " + std::to_string(kFollowBatch));
  const int nIdParam = Bind(store, batchStmt.get(), filter);
  std::vector<LogRow> batch(kFollowBatch);
  while (!g_bStop) {
    poll(nullptr, 0, kFollowPollMs);
    if (g_bStop) break;
    const int64_t nNewest = MaxId(store, maxStmt);
    if (nNewest < nSeen && cursor.pFile) ThrowIdsWentBack(store.Path(), nNewest, *cursor.pFile, nSeen);
    if (nNewest < nSeen) nSeen = 0;  // emptied and filled again: its ids started over
    while (nSeen < nNewest && !g_bStop) {
      sqlite3_reset(batchStmt.get());
      sqlite3_bind_int64(batchStmt.get(), nIdParam, nSeen);
      sqlite3_bind_int64(batchStmt.get(), nIdParam + 1, nNewest);
      size_t nRows = 0;
      int rc = SQLITE_DONE;
      while (nRows < batch.size() && (rc = sqlite3_step(batchStmt.get())) == SQLITE_ROW) {
        ReadLogRow(batchStmt.get(), &batch[nRows++]);
      }
      if (nRows < batch.size() && rc != SQLITE_DONE) {
        sqlite3_reset(batchStmt.get());
        if ((rc & 0xFF) == SQLITE_BUSY) break;  // a writer's recovery: look again next time
        store.Fail(rc, "following stopped");
      }
      sqlite3_reset(batchStmt.get());
      for (size_t i = 0; i < nRows; ++i) writer.Add(batch[i]);
      if (nRows > 0) cursor.nWritten = batch[nRows - 1].nID;
      if (nRows < batch.size()) {
        nSeen = nNewest;
      } else {
        nSeen = batch[nRows - 1].nID;
      }
      writer.Flush();
      cursor.Save();
    }
  }
}

}  // namespace

int RunList(const std::string& path, const ReadFilter& filter, const ListSettings& s) {
  if (s.nOffset < 0) throw UsageError("--offset must not be negative");
  if (s.nLimit < 0) throw UsageError("--limit must not be negative");
  if (s.nLast < -1) throw UsageError("--last must not be negative");
  CReadStore store(path);
  store.Open();
  Movrel::CSqliteStmt maxStmt;
  CursorState cursor;
  if (!s.cursorFile.empty()) {
    cursor.pFile.reset(new CCursorFile(s.cursorFile));
    cursor.nWritten = cursor.nSaved = cursor.pFile->Load();
    const int64_t nNewestNow = MaxId(store, maxStmt);
    if (nNewestNow < cursor.nSaved) ThrowIdsWentBack(path, nNewestNow, *cursor.pFile, cursor.nSaved);
  }
  COutput& out = COutput::Stdout();
  if (!s.bFollow && s.bPager) out.StartPager();
  CRowWriter writer(s.format, out, s.bFull, s.bFollow);

  std::vector<std::string> extra;
  std::vector<int64_t> extraValues;
  int64_t nNewest = 0;
  if (s.bFollow && cursor.pFile) {
    nNewest = cursor.nSaved;  // everything after the cursor is followed, each batch recorded
  } else if (cursor.pFile) {
    extra.push_back("nID > ?");
    extraValues.push_back(cursor.nSaved);
  } else if (s.bFollow) {
    // What is there now is listed; everything after it is followed.
    nNewest = MaxId(store, maxStmt);
    extra.push_back("nID <= ?");
    extraValues.push_back(nNewest);
  }
  const long long nLast = s.nLast >= 0 ? s.nLast : (s.bFollow && !cursor.pFile ? 10 : -1);
  const bool bNothing = nLast == 0 || (s.bFollow && cursor.pFile);
  if (nLast > 0 && !s.bReverse) {
    // The oldest of the newest N, so that they can be listed oldest first.
    std::string boundaryWhere;
    for (const auto& e : extra) boundaryWhere += (boundaryWhere.empty() ? "" : " AND ") + e;
    Movrel::CSqliteStmt boundary;
    Prepare(store, boundary,
            "SELECT nID FROM main.ClientLog" + WhereSql(filter, boundaryWhere) + " ORDER BY nID DESC LIMIT 1 OFFSET ?");
    int n = Bind(store, boundary.get(), filter);
    for (int64_t v : extraValues) sqlite3_bind_int64(boundary.get(), n++, v);
    sqlite3_bind_int64(boundary.get(), n, nLast - 1);
    const int rc = sqlite3_step(boundary.get());
    if (rc == SQLITE_ROW) {
      extra.push_back("nID >= ?");
      extraValues.push_back(sqlite3_column_int64(boundary.get(), 0));
    } else if (rc != SQLITE_DONE) {
      store.Fail(rc, "the query failed");
    }
  }
  if (!bNothing) {
    std::string condition;
    for (const auto& e : extra) condition += (condition.empty() ? "" : " AND ") + e;
    std::string sql = std::string("SELECT ") + LogRowColumns() + " FROM main.ClientLog" + WhereSql(filter, condition) +
                      (s.bReverse ? " ORDER BY nID DESC" : " ORDER BY nID");
    long long nLimit = -1, nOffset = 0;
    if (s.bReverse && nLast > 0) {
      nLimit = nLast;
    } else if (nLast < 0 && (s.nLimit > 0 || s.nOffset > 0)) {
      nLimit = s.nLimit > 0 ? s.nLimit : -1;
      nOffset = s.nOffset;
    }
    if (nLimit >= 0 || nOffset > 0) sql += " LIMIT ? OFFSET ?";
    Movrel::CSqliteStmt stmt;
    Prepare(store, stmt, sql);
    int n = Bind(store, stmt.get(), filter);
    for (int64_t v : extraValues) sqlite3_bind_int64(stmt.get(), n++, v);
    if (nLimit >= 0 || nOffset > 0) {
      sqlite3_bind_int64(stmt.get(), n++, nLimit);
      sqlite3_bind_int64(stmt.get(), n++, nOffset);
    }
    StreamRows(store, stmt.get(), writer, cursor.pFile ? &cursor : nullptr);
  }
  if (s.bFollow) {
    writer.Flush();
    cursor.Save();
    Follow(store, filter, nNewest, writer, cursor);
  }
  writer.Finish();
  out.Finish();
  cursor.Save();
  return kExitOk;
}

long long CountEntries(const std::string& path, const ReadFilter& filter) {
  CReadStore store(path);
  store.Open();
  Movrel::CSqliteStmt stmt;
  Prepare(store, stmt, "SELECT count(*) FROM main.ClientLog" + WhereSql(filter));
  Bind(store, stmt.get(), filter);
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) store.Fail(rc, "counting failed");
  return sqlite3_column_int64(stmt.get(), 0);
}

int RunCount(const std::string& path, const ReadFilter& filter) {
  const long long nCount = CountEntries(path, filter);
  COutput& out = COutput::Stdout();
  out.Write(std::to_string(nCount) + "\n");
  out.Finish();
  return kExitOk;
}

}  // namespace logdb_tool
