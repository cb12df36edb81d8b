// The input format of fuzz_store_file: the bytes of a store file, or of a store and its WAL.
//   store:          the file's bytes as they are ("SQLite format 3" or anything else)
//   store and WAL:  kPairMagic, the store's length (4 bytes, little-endian), the store, the WAL
#ifndef LOGDB_TESTS_FUZZ_STOREFILEINPUT_H
#define LOGDB_TESTS_FUZZ_STOREFILEINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace logdb_fuzz {

const char kPairMagic[16] = {'l', 'o', 'g', 'd', 'b', ' ', 's', 't', 'o', 'r', 'e', '+', 'w', 'a', 'l', '\0'};

inline std::vector<unsigned char> MakeStoreAndWal(const std::vector<unsigned char>& store,
                                                  const std::vector<unsigned char>& wal) {
  std::vector<unsigned char> input(kPairMagic, kPairMagic + sizeof(kPairMagic));
  const uint32_t nLength = static_cast<uint32_t>(store.size());
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<unsigned char>(nLength >> (8 * i)));
  input.insert(input.end(), store.begin(), store.end());
  input.insert(input.end(), wal.begin(), wal.end());
  return input;
}

// Splits an input into the store's bytes and the WAL's (empty: no WAL file).
inline void SplitInput(const uint8_t* pData, size_t nSize, std::vector<unsigned char>* pStore,
                       std::vector<unsigned char>* pWal) {
  pStore->clear();
  pWal->clear();
  if (nSize >= sizeof(kPairMagic) + 4 && std::memcmp(pData, kPairMagic, sizeof(kPairMagic)) == 0) {
    const uint8_t* p = pData + sizeof(kPairMagic);
    size_t nLength = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8 | static_cast<size_t>(p[2]) << 16 |
                     static_cast<size_t>(p[3]) << 24;
    const uint8_t* pBody = p + 4;
    const size_t nBody = nSize - sizeof(kPairMagic) - 4;
    if (nLength > nBody) nLength = nBody;
    pStore->assign(pBody, pBody + nLength);
    pWal->assign(pBody + nLength, pBody + nBody);
    return;
  }
  pStore->assign(pData, pData + nSize);
}

}  // namespace logdb_fuzz

#endif  // LOGDB_TESTS_FUZZ_STOREFILEINPUT_H
