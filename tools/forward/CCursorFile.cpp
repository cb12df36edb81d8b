#include "tools/forward/CCursorFile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/ToolError.h"
#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

// Longest text a cursor file may hold: the id line and the four store lines with their widest
// numbers, with room to spare.
const size_t kMaxCursorBytes = 320;

// The words of a line, split at single blanks; an empty word (two blanks, one in front) is kept,
// so that the caller refuses it.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words(1);
  for (char c : line) {
    if (c == ' ') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

bool ParseDecimal(const std::string& text, bool bSigned, int64_t* pn) {
  size_t i = 0;
  const bool bNegative = bSigned && !text.empty() && text[0] == '-';
  if (bNegative) i = 1;
  if (i == text.size() || text.size() - i > 19) return false;
  uint64_t n = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > static_cast<uint64_t>(INT64_MAX)) return false;
  *pn = bNegative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
  return true;
}

bool ParseUnsigned(const std::string& text, int nBase, uint64_t* pn) {
  if (text.empty() || text.size() > (nBase == 16 ? 16u : 20u)) return false;
  uint64_t n = 0;
  for (char c : text) {
    unsigned nDigit;
    if (c >= '0' && c <= '9') {
      nDigit = static_cast<unsigned>(c - '0');
    } else if (nBase == 16 && c >= 'a' && c <= 'f') {
      nDigit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    if (n > (UINT64_MAX - nDigit) / static_cast<unsigned>(nBase)) return false;
    n = n * static_cast<unsigned>(nBase) + nDigit;
  }
  *pn = n;
  return true;
}

// A store identity as the messages carry it: printable ASCII without blanks.
bool ValidStoreId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

}  // namespace

// Both names share a directory, so the rename need not cross file systems. m_tempPath is built
// from m_path because path has been moved from by then; m_path must stay declared first.
CCursorFile::CCursorFile(std::string path) : m_path(std::move(path)), m_tempPath(m_path + ".tmp") {}

std::string CCursorFile::Directory() const {
  const size_t nSlash = m_path.find_last_of(CToolPlatform::PathSeparators());
  if (nSlash == std::string::npos) return ".";
  return nSlash == 0 ? m_path.substr(0, 1) : m_path.substr(0, nSlash);
}

CursorRecord CCursorFile::Load() const {
  CursorRecord rec;
  std::FILE* pFile = CToolPlatform::OpenFile(m_path, "rb");
  if (pFile == nullptr) {
    if (errno == ENOENT) return rec;
    throw UsageError("cannot read the cursor file " + m_path + ": " + std::strerror(errno));
  }
  std::string text(kMaxCursorBytes + 1, '\0');
  text.resize(std::fread(&text[0], 1, text.size(), pFile));
  const bool bReadError = std::ferror(pFile) != 0;
  std::fclose(pFile);
  if (bReadError) throw UsageError("cannot read the cursor file " + m_path);
  const auto Damaged = [this](const std::string& why) {
    return UsageError("the cursor file " + m_path + " is damaged (" + why +
                      "); it should hold the id of the last entry passed on and a line end");
  };
  if (text.empty()) throw Damaged("it is empty");
  if (text.size() > kMaxCursorBytes) throw Damaged("it is too long");
  if (text.back() != '\n') throw Damaged("it is cut short");
  std::vector<std::string> lines;
  for (size_t nStart = 0; nStart < text.size();) {
    const size_t nEnd = text.find('\n', nStart);
    lines.push_back(text.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  const std::string& idLine = lines[0];
  if (idLine.empty()) throw Damaged("no id");
  for (char c : idLine) {
    if (c < '0' || c > '9') throw Damaged("not a number");
  }
  if (!ParseDecimal(idLine, false, &rec.nId)) throw Damaged("the number is too large");

  // The store's lines, in their order, each at most once.
  const char* const aKinds[] = {"store", "first", "last", "file"};
  const size_t nKinds = sizeof(aKinds) / sizeof(aKinds[0]);
  size_t nNextKind = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> w = Words(lines[i]);
    size_t nKind = nNextKind;
    while (nKind < nKinds && w[0] != aKinds[nKind]) ++nKind;
    if (nKind == nKinds) throw Damaged("line " + std::to_string(i + 1) + " is of no known kind");
    nNextKind = nKind + 1;
    bool bOk = false;
    if (nKind == 0) {
      bOk = w.size() == 2 && ValidStoreId(w[1]);
      if (bOk) rec.storeId = w[1];
    } else if (nKind == 1 || nKind == 2) {
      StoreAnchor& entry = nKind == 1 ? rec.first : rec.last;
      bOk = w.size() == 4 && ParseDecimal(w[1], false, &entry.nId) && ParseDecimal(w[2], true, &entry.nTime) &&
            ParseUnsigned(w[3], 16, &entry.nHash);
      entry.bKnown = bOk;
    } else {
      bOk = w.size() == 3 && ParseUnsigned(w[1], 10, &rec.file.nVolume) && ParseUnsigned(w[2], 10, &rec.file.nFile);
      rec.file.bKnown = bOk;
    }
    if (!bOk) throw Damaged("its " + std::string(aKinds[nKind]) + " line cannot be read");
  }
  return rec;
}

void CCursorFile::CheckDirectory() const {
  const std::string dir = Directory();
  const CToolPlatform::FileStatus status = CToolPlatform::Status(dir);
  if (status.nError != 0) {
    throw ToolError(kExitFailed, "the directory " + dir + " of the cursor file " + m_path +
                                     " cannot be used: " + std::strerror(status.nError));
  }
  if (!status.bDirectory) {
    throw ToolError(kExitFailed, "the cursor file " + m_path + " cannot be written: " + dir + " is not a directory");
  }
  if (const int nError = CToolPlatform::CheckAccess(dir, CToolPlatform::Access::kWrite)) {
    throw ToolError(kExitFailed, "the cursor file " + m_path + " cannot be written in its directory " + dir + ": " +
                                     std::strerror(nError));
  }
}

void CCursorFile::Save(const CursorRecord& rec) {
  std::string text = std::to_string(rec.nId) + "\n";
  if (!rec.storeId.empty()) text += "store " + rec.storeId + "\n";
  char sz[96];
  for (const StoreAnchor* pEntry : {&rec.first, &rec.last}) {
    if (!pEntry->bKnown) continue;
    std::snprintf(sz, sizeof(sz), "%s %" PRId64 " %" PRId64 " %016" PRIx64 "\n",
                  pEntry == &rec.first ? "first" : "last", pEntry->nId, pEntry->nTime, pEntry->nHash);
    text += sz;
  }
  if (rec.file.bKnown) {
    std::snprintf(sz, sizeof(sz), "file %" PRIu64 " %" PRIu64 "\n", rec.file.nVolume, rec.file.nFile);
    text += sz;
  }
  // The messages name the cursor file and its directory, never the temporary file beside it: that
  // is the file and the folder a user can do something about.
  const auto Failed = [this](const std::string& what, int nError) {
    return ToolError(kExitFailed, "cannot " + what + " the cursor file " + m_path + " (in " + Directory() +
                                      "): " + std::strerror(nError));
  };
  std::FILE* pFile = CToolPlatform::OpenFile(m_tempPath, "wb");
  if (pFile == nullptr) throw Failed("write", errno);
  // The new record is on the disk before it takes the old one's place: after a power loss the file
  // holds one of the two, never an empty or half-written file.
  const bool bWritten = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
  int nError = bWritten ? CToolPlatform::SyncFile(pFile) : (errno != 0 ? errno : EIO);
  if (std::fclose(pFile) != 0 && nError == 0) nError = errno != 0 ? errno : EIO;
  if (nError != 0) {
    CToolPlatform::RemoveFile(m_tempPath);
    throw Failed("write", nError);
  }
  nError = CToolPlatform::RenameOver(m_tempPath, m_path);
  if (nError != 0) {
    CToolPlatform::RemoveFile(m_tempPath);
    throw Failed("replace", nError);
  }
}

void ThrowIdsWentBack(const std::string& storePath, int64_t nNewest, const CCursorFile& cursor, int64_t nCursor) {
  throw ToolError(kExitStore, storePath + ": its newest id " + std::to_string(nNewest) + " is below the id " +
                                  std::to_string(nCursor) + " of the cursor file " + cursor.Path() +
                                  ": the store was replaced or emptied since; remove the cursor file to read it from "
                                  "the start");
}

}  // namespace logdb_tool
