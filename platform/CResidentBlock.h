// Memory taken from the system in one piece with every page already backed, so writing into it
// later takes no page fault.
#ifndef LOGDB_CRESIDENTBLOCK_H
#define LOGDB_CRESIDENTBLOCK_H

#include <cstddef>

namespace Movrel {

// Owns one block of zeroed, readable and writable memory whose pages are made resident when the
// block is mapped (the page faults are taken there, all at once, instead of one by one on first
// use). The block goes back to the system in the destructor. Not copyable; any thread, one owner.
class CResidentBlock {
 public:
  // Maps at least nBytes. Data() is null when the system refused (out of memory or address space).
  explicit CResidentBlock(std::size_t nBytes);
  ~CResidentBlock();
  CResidentBlock(const CResidentBlock&) = delete;
  CResidentBlock& operator=(const CResidentBlock&) = delete;

  // The block's first byte, aligned to a page; null when mapping failed.
  void* Data() const { return m_pData; }
  // Bytes usable from Data(): nBytes rounded up to whole pages, 0 when mapping failed.
  std::size_t Size() const { return m_nBytes; }

 private:
  // The system's side, in CResidentBlock_posix.cpp and CResidentBlock_win.cpp. Map returns null on
  // failure and sets *pnMapped to the bytes mapped.
  static void* Map(std::size_t nBytes, std::size_t* pnMapped);
  static void Unmap(void* pData, std::size_t nBytes);

  void* m_pData;
  std::size_t m_nBytes;
};

}  // namespace Movrel

#endif  // LOGDB_CRESIDENTBLOCK_H
