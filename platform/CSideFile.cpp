// The engine's side files read through its own VFS, and the WAL's checks of its frames.
#include "platform/CSideFile.h"

#include <cstring>

namespace Movrel {

CSideFile::CSideFile(const char* szPath) : m_pVfs(sqlite3_vfs_find(nullptr)) {
  if (m_pVfs == nullptr || szPath == nullptr || szPath[0] == '\0') return;
  int bExists = 0;
  if (m_pVfs->xAccess(m_pVfs, szPath, SQLITE_ACCESS_EXISTS, &bExists) != SQLITE_OK || !bExists) return;
  // A VFS may look past the name's end for URI parameters: the name ends with several zeros.
  m_name.assign(szPath, szPath + std::strlen(szPath));
  m_name.resize(m_name.size() + 4, '\0');
  m_pStorage = std::make_unique<sqlite3_int64[]>((static_cast<size_t>(m_pVfs->szOsFile) + 7) / 8 + 1);
  m_pFile = reinterpret_cast<sqlite3_file*>(m_pStorage.get());
  int nOutFlags = 0;
  if (m_pVfs->xOpen(m_pVfs, m_name.data(), m_pFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_TRANSIENT_DB, &nOutFlags) !=
      SQLITE_OK) {
    if (m_pFile->pMethods != nullptr) m_pFile->pMethods->xClose(m_pFile);
    m_pFile = nullptr;
  }
}

CSideFile::~CSideFile() {
  if (m_pFile != nullptr && m_pFile->pMethods != nullptr) m_pFile->pMethods->xClose(m_pFile);
}

sqlite3_int64 CSideFile::Size() const {
  sqlite3_int64 nSize = 0;
  if (m_pFile == nullptr || m_pFile->pMethods->xFileSize(m_pFile, &nSize) != SQLITE_OK) return 0;
  return nSize;
}

bool CSideFile::Read(unsigned char* pOut, int nBytes, sqlite3_int64 nOffset) const {
  return m_pFile != nullptr && m_pFile->pMethods->xRead(m_pFile, pOut, nBytes, nOffset) == SQLITE_OK;
}

namespace WalFormat {

uint32_t Get4(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint32_t Get4LittleEndian(const unsigned char* p) {
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | static_cast<uint32_t>(p[0]);
}

void Checksum(bool bBigEndian, const unsigned char* p, size_t n, uint32_t s[2]) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint32_t a = bBigEndian ? Get4(p + i) : Get4LittleEndian(p + i);
    const uint32_t b = bBigEndian ? Get4(p + i + 4) : Get4LittleEndian(p + i + 4);
    s[0] += a + s[1];
    s[1] += b + s[0];
  }
}

std::string FrameMismatch(const char* szWalPath) {
  CSideFile wal(szWalPath);
  if (!wal.IsOpen()) return "";
  unsigned char header[32];
  if (!wal.Read(header, sizeof(header), 0)) return "";
  const uint32_t nMagic = Get4(header);
  // Not a WAL header at all (a file never written, or zeroed): the engine starts it afresh, as it
  // does an empty one; the frames it held were checkpointed or never committed.
  if ((nMagic & 0xFFFFFFFEu) != 0x377f0682u) return "";
  const uint32_t nPageSize = Get4(header + 8);
  if (nPageSize < 512 || nPageSize > 65536 || (nPageSize & (nPageSize - 1)) != 0) return "";
  const sqlite3_int64 nFrameSize = 24 + static_cast<sqlite3_int64>(nPageSize);
  const sqlite3_int64 nFrames = (wal.Size() - 32) / nFrameSize;
  if (nFrames <= 0) return "";
  const std::string frames = std::to_string(nFrames) + (nFrames == 1 ? " frame" : " frames");
  const bool bBigEndian = (nMagic & 1u) != 0;
  uint32_t sum[2] = {0, 0};
  Checksum(bBigEndian, header, 24, sum);
  if (sum[0] != Get4(header + 24) || sum[1] != Get4(header + 28)) {
    return "the WAL's header does not match its checksum (its salt or page size changed): the engine ignores its " +
           frames + ", committed ones included";
  }
  unsigned char first[24];
  if (!wal.Read(first, sizeof(first), 32)) return "";
  if (std::memcmp(first + 8, header + 16, 8) != 0) {
    return "the WAL's first frame carries another salt than its header: the engine ignores its " + frames +
           ", committed ones included";
  }
  return "";
}

}  // namespace WalFormat

}  // namespace Movrel
