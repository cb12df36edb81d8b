#include "tools/forward/CCursorFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/common/ToolError.h"
#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

// Longest text a cursor file may hold: the 19 digits of an int64 and the line end.
const size_t kMaxCursorBytes = 20;

}  // namespace

CCursorFile::CCursorFile(std::string path) : m_path(std::move(path)), m_tempPath(m_path + ".tmp") {}

int64_t CCursorFile::Load() const {
  std::FILE* pFile = CToolPlatform::OpenFile(m_path, "rb");
  if (pFile == nullptr) {
    if (errno == ENOENT) return 0;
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
  text.pop_back();
  int64_t nId = 0;
  if (text.empty()) throw Damaged("no id");
  for (char c : text) {
    if (c < '0' || c > '9') throw Damaged("not a number");
    if (nId > (INT64_MAX - (c - '0')) / 10) throw Damaged("the number is too large");
    nId = nId * 10 + (c - '0');
  }
  return nId;
}

void CCursorFile::Save(int64_t nId) {
  const std::string text = std::to_string(nId) + "\n";
  std::FILE* pFile = CToolPlatform::OpenFile(m_tempPath, "wb");
  if (pFile == nullptr) {
    throw ToolError(kExitFailed, "cannot write the cursor file " + m_tempPath + ": " + std::strerror(errno));
  }
  // The new id is on the disk before it takes the old one's place: after a power loss the file
  // holds one of the two, never an empty or half-written file.
  const bool bWritten = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
  int nError = bWritten ? CToolPlatform::SyncFile(pFile) : (errno != 0 ? errno : EIO);
  if (std::fclose(pFile) != 0 && nError == 0) nError = errno != 0 ? errno : EIO;
  if (nError != 0) {
    CToolPlatform::RemoveFile(m_tempPath);
    throw ToolError(kExitFailed, "cannot write the cursor file " + m_tempPath + ": " + std::strerror(nError));
  }
  nError = CToolPlatform::RenameOver(m_tempPath, m_path);
  if (nError != 0) {
    CToolPlatform::RemoveFile(m_tempPath);
    throw ToolError(kExitFailed, "cannot replace the cursor file " + m_path + ": " + std::strerror(nError));
  }
}

void ThrowIdsWentBack(const std::string& storePath, int64_t nNewest, const CCursorFile& cursor, int64_t nCursor) {
  throw ToolError(kExitStore, storePath + ": its newest id " + std::to_string(nNewest) + " is below the id " +
                                  std::to_string(nCursor) + " of the cursor file " + cursor.Path() +
                                  ": the store was replaced or emptied since; remove the cursor file to read it from "
                                  "the start");
}

}  // namespace logdb_tool
