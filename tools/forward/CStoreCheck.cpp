#include "tools/forward/CStoreCheck.h"

#include <cstdio>

#include "tools/common/ToolError.h"
#include "tools/forward/CSyslogMessage.h"
#include "tools/system/CSyslogTransport.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

class CFnv {
 public:
  void Add(const std::string& text) {
    for (char c : text) Mix(static_cast<unsigned char>(c));
    Mix(0);  // the end of each field, so that "ab","c" and "a","bc" differ
  }
  void Add(int64_t n) { Add(std::to_string(n)); }
  uint64_t Value() const { return m_h; }

 private:
  void Mix(unsigned char c) {
    m_h ^= c;
    m_h *= 1099511628211ULL;
  }
  uint64_t m_h = 14695981039346656037ULL;
};

// One entry by id or the oldest (bOldest): 1 when there is one, 0 when not, -1 when a writer's
// recovery holds the store (ask again at the next look).
int ReadOne(const ILogReader& reader, bool bOldest, int64_t nId, LogRow* pRow) {
  RowIds ids;
  if (!bOldest) {
    ids.bFrom = ids.bUpTo = true;
    ids.nFrom = ids.nUpTo = nId;
  }
  RowPaging paging;
  paging.nLimit = 1;
  std::unique_ptr<IRowCursor> pRows = reader.Rows(ReadFilter(), RowOrder::kOldestFirst, ids, paging);
  if (pRows->Next(pRow)) return 1;
  if (!pRows->Failed()) return 0;
  if (!pRows->Busy()) pRows->Fail("reading its first entry failed");
  return -1;
}

bool SameFile(const StoreFileMark& a, const StoreFileMark& b) {
  return a.bKnown && b.bKnown && a.nVolume == b.nVolume && a.nFile == b.nFile;
}

void Note(const std::string& text) { std::fprintf(stderr, "logdb: %s\n", Printable(text).c_str()); }

}  // namespace

uint64_t EntryHash(const LogRow& r) {
  CFnv h;
  h.Add(r.nID);
  h.Add(r.nOperTime);
  h.Add(r.user);
  h.Add(r.nLogType);
  h.Add(r.logType);
  h.Add(r.nDecrInfo);
  h.Add(r.decrInfo);
  h.Add(r.devId);
  h.Add(r.devName);
  h.Add(r.nDevType);
  h.Add(r.devType);
  h.Add(r.chnlId);
  h.Add(r.chnlName);
  h.Add(r.note);
  return h.Value();
}

std::string StoreIdentity(const std::string& hostname, const std::string& absolutePath, const StoreAnchor& first) {
  CFnv h;
  h.Add(hostname);
  h.Add(absolutePath);
  h.Add(first.nId);
  h.Add(first.nTime);
  h.Add(std::to_string(first.nHash));
  char sz[17];
  std::snprintf(sz, sizeof(sz), "%016llx", static_cast<unsigned long long>(h.Value()));
  return sz;
}

CStoreCheck::CStoreCheck(Settings settings) : m_s(std::move(settings)) {
  if (!m_s.cursorFile.empty()) m_pCursor.reset(new CCursorFile(m_s.cursorFile));
}

void CStoreCheck::CheckCursorDirectory() const {
  if (m_pCursor) m_pCursor->CheckDirectory();
}

int64_t CStoreCheck::Start(const ILogReader& reader, const StoreFileMark& mark) {
  if (m_pCursor) m_rec = m_pCursor->Load();
  if (m_rec.first.bKnown) {
    switch (Judge(reader, mark)) {
      case Verdict::kOther:
        StartOver(reader, mark, "its entries are not the ones the cursor file " + m_pCursor->Path() + " names");
        return 0;
      case Verdict::kPruned:
        Anchor(reader);
        m_bDirty = true;
        break;
      case Verdict::kSame:
      case Verdict::kUnknown:
        break;
    }
  } else if (m_rec.nId > 0) {
    // A cursor of an earlier version: an id alone. The store it was made in is taken to be this one
    // unless its ids went back below it; its entries went out under the identity of the path.
    const int64_t nNewest = reader.NewestId();
    if (nNewest < m_rec.nId) ThrowIdsWentBack(m_s.path, nNewest, *m_pCursor, m_rec.nId);
    if (m_rec.storeId.empty()) m_rec.storeId = StoreIdentity(m_s.hostname, AbsolutePath(m_s.path));
    Anchor(reader);
    m_bDirty = true;
  } else {
    Anchor(reader);
    m_bDirty = true;
  }
  if (!SameFile(m_rec.file, mark) && mark.bKnown) {
    m_rec.file = mark;
    m_bDirty = true;
  }
  if (!m_s.fixedId.empty() && m_rec.storeId != m_s.fixedId) {
    m_rec.storeId = m_s.fixedId;
    m_bDirty = true;
  }
  // The record as it now stands is written before the first entry is passed on: an upgraded file
  // names its store from now on.
  if (m_pCursor && m_bDirty && m_rec.first.bKnown) Save(reader, m_rec.nId);
  return m_rec.nId;
}

bool CStoreCheck::Replaced(const ILogReader& reader, const StoreFileMark& mark) {
  if (!m_rec.first.bKnown) {
    if (Anchor(reader)) m_bDirty = true;
    return false;
  }
  switch (Judge(reader, mark)) {
    case Verdict::kOther:
      StartOver(reader, mark, "its entries are not the ones read before");
      return true;
    case Verdict::kPruned:
      Anchor(reader);
      m_bDirty = true;
      break;
    case Verdict::kSame:
    case Verdict::kUnknown:
      break;
  }
  if (mark.bKnown && !SameFile(m_rec.file, mark)) {
    m_rec.file = mark;  // a change in place (vacuum, a key command) copied the same entries over
    m_bDirty = true;
  }
  return false;
}

void CStoreCheck::Save(const ILogReader& reader, int64_t nId) {
  if (!m_pCursor || (nId == m_rec.nId && !m_bDirty)) return;
  m_rec.nId = nId;
  LogRow row;
  m_rec.last = StoreAnchor();
  if (nId > 0 && ReadOne(reader, false, nId, &row) > 0) {
    m_rec.last.bKnown = true;
    m_rec.last.nId = nId;
    m_rec.last.nTime = row.nOperTime;
    m_rec.last.nHash = EntryHash(row);
  }
  m_pCursor->Save(m_rec);
  m_bDirty = false;
}

// 1 when the entry is there with the same time and fields, 0 when not, -1 when that cannot be told
// now.
int CStoreCheck::Holds(const ILogReader& reader, const StoreAnchor& entry) {
  LogRow row;
  const int nFound = ReadOne(reader, false, entry.nId, &row);
  if (nFound <= 0) return nFound;
  return row.nOperTime == entry.nTime && EntryHash(row) == entry.nHash ? 1 : 0;
}

CStoreCheck::Verdict CStoreCheck::Judge(const ILogReader& reader, const StoreFileMark& mark) const {
  if (!m_rec.first.bKnown) return Verdict::kUnknown;
  LogRow row;
  int nFound = ReadOne(reader, false, m_rec.first.nId, &row);
  if (nFound < 0) return Verdict::kUnknown;
  if (nFound > 0) {
    if (row.nOperTime != m_rec.first.nTime || EntryHash(row) != m_rec.first.nHash) return Verdict::kOther;
    // Entries pruned up to the last one passed on, and the first taken anew above it: nothing to ask.
    if (!m_rec.last.bKnown || m_rec.last.nId < m_rec.first.nId) return Verdict::kSame;
    // A store made anew may begin with the same entry (the same event in the same second), in a
    // file that may even have the old one's inode; the store itself, or a copy of it, holds the
    // last entry passed on as well.
    const int nLast = Holds(reader, m_rec.last);
    return nLast < 0 ? Verdict::kUnknown : (nLast > 0 ? Verdict::kSame : Verdict::kOther);
  }
  // The first entry is gone. Pruned, when the file is the one it was in and its entries now begin
  // above it; emptied, or a new file, the store starts again at id 1.
  if (!SameFile(m_rec.file, mark)) return Verdict::kOther;
  nFound = ReadOne(reader, true, 0, &row);
  if (nFound < 0) return Verdict::kUnknown;
  return nFound > 0 && row.nID > m_rec.first.nId ? Verdict::kPruned : Verdict::kOther;
}

bool CStoreCheck::Anchor(const ILogReader& reader) {
  LogRow row;
  if (ReadOne(reader, true, 0, &row) <= 0) return false;
  m_rec.first.bKnown = true;
  m_rec.first.nId = row.nID;
  m_rec.first.nTime = row.nOperTime;
  m_rec.first.nHash = EntryHash(row);
  if (m_rec.storeId.empty()) {
    m_rec.storeId =
        m_s.fixedId.empty() ? StoreIdentity(m_s.hostname, AbsolutePath(m_s.path), m_rec.first) : m_s.fixedId;
  }
  return true;
}

void CStoreCheck::StartOver(const ILogReader& reader, const StoreFileMark& mark, const std::string& why) {
  if (m_s.bSameStore) {
    throw ToolError(kExitStore, m_s.path + " is another store now (" + why + "); --same-store stops here");
  }
  if (!m_s.fixedId.empty()) {
    throw ToolError(kExitStore, m_s.path + " is another store now (" + why + "), and --store-id " + m_s.fixedId +
                                    " names the one before: give the new store an identity of its own");
  }
  m_rec = CursorRecord();
  m_rec.file = mark;
  Anchor(reader);
  m_bDirty = true;
  Note(m_s.path + " is another store now (" + why + "): reading it from its first entry" +
       (m_rec.storeId.empty() ? std::string(" once it has one") : " as store " + m_rec.storeId));
  // The old record goes before any entry of the new store is passed on.
  Save(reader, 0);
}

}  // namespace logdb_tool
