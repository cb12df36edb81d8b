// The listing: entries streamed from one pass of the reader to the output, oldest first unless
// asked otherwise; when following, then the new ones as they are written.
#include "tools/listing/Listing.h"

#include <memory>
#include <vector>

#include "tools/common/ToolError.h"
#include "tools/forward/CCursorFile.h"
#include "tools/forward/CStoreCheck.h"
#include "tools/output/COutput.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/LogSource.h"
#include "tools/store/StorePath.h"
#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

// How often follow looks for new entries, and how many it takes per read transaction.
const int kFollowPollMs = 200;
const int kFollowBatch = 1000;

// follow's and export's --cursor-file: the last entry written, recorded once it has been flushed;
// and, when following or with a cursor file, the check that the store is still the one read.
struct CursorState {
  std::unique_ptr<CStoreCheck> pCheck;     // a store's, when following or with a cursor file
  std::unique_ptr<CCursorFile> pSiteFile;  // the site's table's cursor file: a position alone
  const ILogReader* pReader = nullptr;     // the store being read, which the record names its entries from
  bool bFile = false;
  int64_t nWritten = 0;
  int64_t nSaved = 0;

  void Save() {
    if (bFile && nWritten != nSaved) {
      if (pCheck) {
        pCheck->Save(*pReader, nWritten);
      } else {
        CursorRecord rec;
        rec.nId = nWritten;
        pSiteFile->Save(rec);
      }
      nSaved = nWritten;
    }
  }
  // Another store stands at the path: it is read from its first entry (the check has already
  // recorded that in the cursor file).
  void StartOver() { nWritten = nSaved = 0; }
};

// Streams a listing to its end, each row to the writer. A read that fails ends the listing with a
// store error that says how far it got. With pCursor, what is written is flushed and recorded every
// kFollowBatch rows.
long long StreamRows(IRowCursor& rows, CRowWriter& writer, CursorState* pCursor = nullptr) {
  LogRow row;
  long long nRows = 0;
  while (rows.Next(&row)) {
    writer.Add(row);
    ++nRows;
    if (pCursor) {
      pCursor->nWritten = row.nPosition;
      if (nRows % kFollowBatch == 0) {
        writer.Flush();
        pCursor->Save();
      }
    }
  }
  if (rows.Failed()) {
    writer.Finish(false);
    try {
      COutput::Stdout().Flush();
      if (pCursor) pCursor->Save();
    } catch (const ToolError&) {
    }
    rows.Fail("listing stopped after " + std::to_string(nRows) + (nRows == 1 ? " entry" : " entries"));
  }
  return nRows;
}

// Reads the entries after nSeen up to nNewest into batch, at most its size, in one short read
// transaction that ends before anything is written; *pnRows tells how many. False when a writer's
// recovery holds the store (look again next time).
bool ReadBatch(const ILogReader& reader, const ReadFilter& filter, int64_t nSeen, int64_t nNewest,
               std::vector<LogRow>& batch, size_t* pnRows) {
  *pnRows = 0;
  RowIds ids = RowIds::After(nSeen);
  ids.bUpTo = true;
  ids.nUpTo = nNewest;
  RowPaging paging;
  paging.nLimit = static_cast<long long>(batch.size());
  std::unique_ptr<IRowCursor> pRows = reader.Rows(filter, RowOrder::kOldestFirst, ids, paging);
  size_t nRows = 0;
  while (nRows < batch.size() && pRows->Next(&batch[nRows])) ++nRows;
  *pnRows = nRows;
  if (nRows < batch.size() && pRows->Failed()) {
    if (pRows->Busy()) return false;
    pRows->Fail("following stopped");
  }
  return true;
}

// New entries as they are committed, until SIGINT or SIGTERM (on Windows Ctrl-C, Ctrl-Break or the
// console closing). Each look is a short read transaction: the newest id first, then the new rows
// in batches, each batch read whole before it is written, so a slow reader of the output never
// holds back the writer's checkpoints. With a cursor, each batch is recorded once it is flushed.
// pOpened: the store reader, whose file a change in place may replace (reading goes on in the new
// file) and another store may take the place of (the check says so, and it is read from its first
// entry); null for the site's table, whose positions going back are an error.
void Follow(const ILogReader& reader, const CStoreReader* pOpened, StoreFileMark mark, const std::string& source,
            const ReadFilter& filter, int64_t nSeen, CRowWriter& writer, CursorState& cursor) {
  CToolPlatform::WatchStopRequests(false);  // each request ends the wait at once
  const ILogReader* pReader = &reader;
  const CStoreReader* pStore = pOpened;
  std::unique_ptr<CStoreReader> pReopened;
  std::vector<LogRow> batch(kFollowBatch);
  while (!CToolPlatform::StopRequested()) {
    if (CToolPlatform::WaitForStop(kFollowPollMs)) break;
    if (pStore != nullptr && pStore->Replaced(mark)) {
      // A change in place (vacuum, a key command) put a new file in the store's place: reading
      // goes on in it, from the same id.
      mark = MarkStoreFile(pOpened->Path());
      std::unique_ptr<CStoreReader> pNew(new CStoreReader(pOpened->Path()));
      pNew->Open();
      pReopened = std::move(pNew);
      pStore = pReopened.get();
      pReader = pStore;
      cursor.pReader = pStore;
    }
    const ILogReader& store = *pReader;
    // The store is still the one read so far, or nothing of it is read: the check and each read
    // see the same moment of the file.
    const auto SameStore = [&]() {
      if (!cursor.pCheck || !cursor.pCheck->Replaced(store, mark)) return true;
      nSeen = 0;
      cursor.StartOver();
      return false;
    };
    store.BeginSnapshot();
    SameStore();
    const int64_t nNewest = store.NewestId();
    store.EndSnapshot();
    if (nNewest < nSeen && cursor.pSiteFile) ThrowIdsWentBack(source, nNewest, *cursor.pSiteFile, nSeen);
    if (nNewest < nSeen) nSeen = 0;  // emptied and filled again: its ids started over
    while (nSeen < nNewest && !CToolPlatform::StopRequested()) {
      size_t nRows = 0;
      store.BeginSnapshot();
      const bool bRead = SameStore() && ReadBatch(store, filter, nSeen, nNewest, batch, &nRows);
      store.EndSnapshot();
      if (!bRead) break;
      for (size_t i = 0; i < nRows; ++i) writer.Add(batch[i]);
      if (nRows > 0) cursor.nWritten = batch[nRows - 1].nPosition;
      nSeen = nRows < batch.size() ? nNewest : batch[nRows - 1].nPosition;
      writer.Flush();
      cursor.Save();
    }
  }
  // Everything written is recorded; the store reopened here ends with this function.
  cursor.Save();
  cursor.pReader = &reader;
}

// The store check of follow or export, with the cursor file when there is one: its directory is
// checked first, then the store compared with the one it names.
CStoreCheck::Settings CheckSettings(const std::string& path, const ListSettings& s) {
  CStoreCheck::Settings c;
  c.path = path;
  c.cursorFile = s.cursorFile;
  c.hostname = CToolPlatform::HostName();
  c.bSameStore = s.bSameStore;
  return c;
}

// What the listing shows before any following: its ids, order and page.
struct ListPass {
  bool bNothing = false;  // no entry at all is listed
  RowIds ids;
  RowOrder eOrder = RowOrder::kOldestFirst;
  RowPaging paging;
  int64_t nFollowFrom = 0;  // following starts after this id
};

ListPass PlanList(const ILogReader& reader, const ReadFilter& filter, const ListSettings& s,
                  const CursorState& cursor) {
  ListPass pass;
  if (s.bFollow && cursor.bFile) {
    pass.nFollowFrom = cursor.nSaved;  // everything after the cursor is followed, each batch recorded
  } else if (cursor.bFile) {
    pass.ids = RowIds::After(cursor.nSaved);
  } else if (s.bFollow) {
    // What is there now is listed; everything after it is followed.
    pass.nFollowFrom = reader.NewestId();
    pass.ids.bUpTo = true;
    pass.ids.nUpTo = pass.nFollowFrom;
  }
  const long long nLast = s.nLast >= 0 ? s.nLast : (s.bFollow && !cursor.bFile ? 10 : -1);
  // -n 0 and --limit 0 both ask for no entry at all; follow with a cursor starts after it, with no
  // listing first.
  pass.bNothing = nLast == 0 || (nLast < 0 && s.nLimit == 0) || (s.bFollow && cursor.bFile);
  if (nLast > 0 && !s.bReverse) {
    // The oldest of the newest N, so that they can be listed oldest first.
    int64_t nOldest = 0;
    if (reader.OldestOfNewest(filter, pass.ids, nLast, &nOldest)) {
      pass.ids.bFrom = true;
      pass.ids.nFrom = nOldest;
    }
  }
  pass.eOrder = s.bReverse ? RowOrder::kNewestFirst : RowOrder::kOldestFirst;
  if (s.bReverse && nLast > 0) {
    pass.paging.nLimit = nLast;
  } else if (nLast < 0 && (s.nLimit >= 0 || s.nOffset > 0)) {
    pass.paging.nLimit = s.nLimit > 0 ? s.nLimit : -1;
    pass.paging.nOffset = s.nOffset;
  }
  return pass;
}

}  // namespace

int RunList(const StoreOptions& options, const ReadFilter& filter, const ListSettings& s) {
  if (s.nOffset < 0) throw UsageError("--offset must not be negative");
  if (s.nLimit < -1) throw UsageError("--limit must not be negative");
  if (s.nLast < -1) throw UsageError("--last must not be negative");
  const std::string conninfo = CentralConninfo(options);
  RequireSiteForHosts(conninfo, filter);
  const bool bSite = !conninfo.empty();
  const std::string path = bSite ? std::string("the site's table") : ReadStorePath(options);
  CursorState cursor;
  cursor.bFile = !s.cursorFile.empty();
  if (!bSite && (cursor.bFile || s.bFollow)) cursor.pCheck.reset(new CStoreCheck(CheckSettings(path, s)));
  if (cursor.pCheck && cursor.bFile) cursor.pCheck->CheckCursorDirectory();
  if (bSite && cursor.bFile) {
    cursor.pSiteFile.reset(new CCursorFile(s.cursorFile));
    cursor.pSiteFile->CheckDirectory();
  }
  const StoreFileMark mark = bSite ? StoreFileMark() : MarkStoreFile(path);
  std::unique_ptr<CStoreReader> pStore;
  std::unique_ptr<ILogReader> pSite;
  if (bSite) {
    pSite = OpenCentralReader(conninfo);
  } else {
    pStore.reset(new CStoreReader(path));
    pStore->Open();
  }
  const ILogReader& store = bSite ? *pSite : static_cast<const ILogReader&>(*pStore);
  cursor.pReader = &store;
  if (cursor.pCheck) cursor.nWritten = cursor.nSaved = cursor.pCheck->Start(store, mark);
  if (cursor.pSiteFile) {
    cursor.nWritten = cursor.nSaved = cursor.pSiteFile->Load().nId;
    const int64_t nNewestNow = store.NewestId();
    if (nNewestNow < cursor.nSaved) ThrowIdsWentBack(path, nNewestNow, *cursor.pSiteFile, cursor.nSaved);
  }
  COutput& out = COutput::Stdout();
  if (!s.bFollow && s.bPager) out.StartPager();
  CRowWriter writer(s.format, out, s.bFull, s.bFollow, s.bSpreadsheetCsv, bSite);
  if (s.format == RowFormat::kTable) {
    // The id column is as wide as the store's widest id from the first row on, so no id is ever cut
    // or shifts the rows after it.
    int64_t nOldest = 0, nNewest = 0;
    store.IdRange(&nOldest, &nNewest);
    writer.SetIdRange(nOldest, nNewest);
  }
  const ListPass pass = PlanList(store, filter, s, cursor);
  if (!pass.bNothing) {
    std::unique_ptr<IRowCursor> pRows = store.Rows(filter, pass.eOrder, pass.ids, pass.paging);
    StreamRows(*pRows, writer, cursor.bFile ? &cursor : nullptr);
  }
  if (s.bFollow) {
    writer.Flush();
    cursor.Save();
    Follow(store, pStore.get(), mark, path, filter, pass.nFollowFrom, writer, cursor);
  }
  writer.Finish();
  out.Finish();
  cursor.Save();
  return kExitOk;
}

}  // namespace logdb_tool
