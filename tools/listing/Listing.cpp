// The listing: entries streamed from one prepared statement to the output, oldest first unless
// asked otherwise; when following, then the new ones as they are written.
#include "tools/listing/Listing.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "tables/CSqliteStmt.h"
#include "tools/common/ToolError.h"
#include "tools/forward/CCursorFile.h"
#include "tools/output/COutput.h"
#include "tools/store/CReadStore.h"
#include "tools/store/CStoreFile.h"
#include "tools/store/ReadQuery.h"
#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

// How often follow looks for new entries, and how many it takes per read transaction.
const int kFollowPollMs = 200;
const int kFollowBatch = 1000;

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

// The newest id in the table, or 0 when it is empty.
int64_t MaxId(const CReadStore& store, Movrel::CSqliteStmt& stmt) {
  if (stmt.get() == nullptr) PrepareQuery(store, stmt, "SELECT max(nID) FROM main.ClientLog");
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

// New entries as they are committed, until SIGINT or SIGTERM (on Windows Ctrl-C, Ctrl-Break or the
// console closing). Each look is a short read transaction: the newest id first, then the new rows
// in batches, each batch read whole before it is written, so a slow reader of the output never
// holds back the writer's checkpoints. With a cursor, each batch is recorded once it is flushed,
// and ids that went back are an error.
// The statements follow reads with, on one connection.
struct FollowStatements {
  FollowStatements(const CReadStore& store, const ReadFilter& filter) {
    PrepareQuery(store, batchStmt,
                 std::string("SELECT ") + LogRowColumns() + " FROM main.ClientLog" +
                     WhereSql(filter, "nID > ? AND nID <= ?") + " ORDER BY nID LIMIT " + std::to_string(kFollowBatch));
    nIdParam = BindQuery(store, batchStmt.get(), filter);
  }
  Movrel::CSqliteStmt maxStmt, batchStmt;
  int nIdParam = 0;
};

void Follow(const CReadStore& opened, StoreFileMark mark, const ReadFilter& filter, int64_t nSeen, CRowWriter& writer,
            CursorState& cursor) {
  CToolPlatform::WatchStopRequests(false);  // each request ends the wait at once
  const CReadStore* pStore = &opened;
  std::unique_ptr<CReadStore> pReopened;
  std::unique_ptr<FollowStatements> pStmts(new FollowStatements(*pStore, filter));
  std::vector<LogRow> batch(kFollowBatch);
  while (!CToolPlatform::StopRequested()) {
    if (CToolPlatform::WaitForStop(kFollowPollMs)) break;
    if (StoreReplaced(pStore->Db(), opened.Path(), mark)) {
      // A change in place (vacuum, a key command) put a new file in the store's place: reading
      // goes on in it, from the same id.
      mark = MarkStoreFile(opened.Path());
      std::unique_ptr<CReadStore> pNew(new CReadStore(opened.Path()));
      pNew->Open();
      pStmts.reset();  // the statements before their connection
      pReopened = std::move(pNew);
      pStore = pReopened.get();
      pStmts.reset(new FollowStatements(*pStore, filter));
    }
    const CReadStore& store = *pStore;
    Movrel::CSqliteStmt& maxStmt = pStmts->maxStmt;
    Movrel::CSqliteStmt& batchStmt = pStmts->batchStmt;
    const int nIdParam = pStmts->nIdParam;
    const int64_t nNewest = MaxId(store, maxStmt);
    if (nNewest < nSeen && cursor.pFile) ThrowIdsWentBack(store.Path(), nNewest, *cursor.pFile, nSeen);
    if (nNewest < nSeen) nSeen = 0;  // emptied and filled again: its ids started over
    while (nSeen < nNewest && !CToolPlatform::StopRequested()) {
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
  if (s.nLimit < -1) throw UsageError("--limit must not be negative");
  if (s.nLast < -1) throw UsageError("--last must not be negative");
  const StoreFileMark mark = MarkStoreFile(path);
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
  if (s.format == RowFormat::kTable) {
    // The id column is as wide as the store's widest id from the first row on, so no id is ever cut
    // or shifts the rows after it. Both ends come from the key's index.
    Movrel::CSqliteStmt range;
    PrepareQuery(store, range, "SELECT (SELECT min(nID) FROM main.ClientLog), (SELECT max(nID) FROM main.ClientLog)");
    const int rc = sqlite3_step(range.get());
    if (rc != SQLITE_ROW) store.Fail(rc, "reading the ids failed");
    writer.SetIdRange(sqlite3_column_int64(range.get(), 0), sqlite3_column_int64(range.get(), 1));
  }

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
  // -n 0 and --limit 0 both ask for no entry at all; follow with a cursor starts after it, with no
  // listing first.
  bool bNothing = nLast == 0 || (nLast < 0 && s.nLimit == 0) || (s.bFollow && cursor.pFile);
  if (nLast > 0 && !s.bReverse) {
    // The oldest of the newest N, so that they can be listed oldest first.
    std::string boundaryWhere;
    for (const auto& e : extra) boundaryWhere += (boundaryWhere.empty() ? "" : " AND ") + e;
    Movrel::CSqliteStmt boundary;
    PrepareQuery(
        store, boundary,
        "SELECT nID FROM main.ClientLog" + WhereSql(filter, boundaryWhere) + " ORDER BY nID DESC LIMIT 1 OFFSET ?");
    int n = BindQuery(store, boundary.get(), filter);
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
    } else if (nLast < 0 && (s.nLimit >= 0 || s.nOffset > 0)) {
      nLimit = s.nLimit > 0 ? s.nLimit : -1;
      nOffset = s.nOffset;
    }
    if (nLimit >= 0 || nOffset > 0) sql += " LIMIT ? OFFSET ?";
    Movrel::CSqliteStmt stmt;
    PrepareQuery(store, stmt, sql);
    int n = BindQuery(store, stmt.get(), filter);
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
    Follow(store, mark, filter, nNewest, writer, cursor);
  }
  writer.Finish();
  out.Finish();
  cursor.Save();
  return kExitOk;
}

}  // namespace logdb_tool
