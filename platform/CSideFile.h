// Reading the files the engine keeps beside a store (its WAL, its journal) as the engine reads them,
// and the WAL's frame format.
#ifndef LOGDB_CSIDEFILE_H
#define LOGDB_CSIDEFILE_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Movrel {

// A file beside the store, read through the engine's default VFS, so it reads what the engine would
// (and names the file as the engine does on every platform). It is opened as a file of no database,
// which takes no lock: closing it leaves the locks of the process's connections alone. Read-only;
// one thread.
class CSideFile {
 public:
  explicit CSideFile(const char* szPath);
  ~CSideFile();
  CSideFile(const CSideFile&) = delete;
  CSideFile& operator=(const CSideFile&) = delete;

  bool IsOpen() const { return m_pFile != nullptr; }
  // The file's size, 0 when it cannot be told.
  sqlite3_int64 Size() const;
  // True when nBytes at nOffset were read whole.
  bool Read(unsigned char* pOut, int nBytes, sqlite3_int64 nOffset) const;

 private:
  sqlite3_vfs* m_pVfs;
  std::vector<char> m_name;
  std::unique_ptr<sqlite3_int64[]> m_pStorage;  // the VFS's file object, 8-byte aligned
  sqlite3_file* m_pFile = nullptr;
};

namespace WalFormat {

uint32_t Get4(const unsigned char* p);              // big-endian
uint32_t Get4LittleEndian(const unsigned char* p);  // little-endian
// SQLite's WAL checksum of n bytes (a multiple of 8), continuing from s.
void Checksum(bool bBigEndian, const unsigned char* p, size_t n, uint32_t s[2]);

// Why the engine would silently ignore frames of the WAL at szWalPath, in words for a support
// engineer ("its header's checksum does not match its salt: the engine ignores its 3 frames"), or ""
// when its frames are read (no WAL, an empty one, or a header and first frame that agree). A header
// rewritten for a new round of frames before its first frame was written reads as a mismatch, so
// ask while no process writes the store. Any thread.
std::string FrameMismatch(const char* szWalPath);

}  // namespace WalFormat

}  // namespace Movrel

#endif  // LOGDB_CSIDEFILE_H
