// The claim on a store: what the POSIX and Windows forms share (the claim file's name, the bounded
// wait).
#include "platform/CStoreClaim.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Movrel {

namespace {
// The pauses between two tries of a claim that another process holds, then the last one again.
const int kPausesMs[] = {1, 2, 5, 10, 20, 50};
const int kPauses = static_cast<int>(sizeof(kPausesMs) / sizeof(kPausesMs[0]));
}  // namespace

std::string CStoreClaim::ClaimPath(const char* szStorePath) { return std::string(szStorePath) + "-claim"; }

CStoreClaim::Result CStoreClaim::Take(const char* szStorePath, Mode mode, int nWaitMs, int* pnError) {
  Release();
  int nError = 0;
  if (pnError != nullptr) *pnError = 0;
  const std::intptr_t hFile = OpenClaimFile(ClaimPath(szStorePath), szStorePath, true, &nError);
  if (hFile == kNoFile) {
    if (pnError != nullptr) *pnError = nError;
    return kFailed;
  }
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, nWaitMs));
  for (int nTry = 0;; ++nTry) {
    const Result result = TryLock(hFile, mode, &nError);
    if (result == kTaken) {
      m_hFile = hFile;
      return kTaken;
    }
    const auto tNow = std::chrono::steady_clock::now();
    if (result == kFailed || tNow >= tEnd) {
      CloseClaimFile(hFile);
      if (pnError != nullptr) *pnError = result == kFailed ? nError : 0;
      return result;
    }
    const auto pause = std::chrono::milliseconds(kPausesMs[std::min(nTry, kPauses - 1)]);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, tEnd - tNow));
  }
}

std::string CStoreClaim::ChangeCopyPath(const char* szStorePath) { return std::string(szStorePath) + ".logdb-new"; }

const char* const* CStoreClaim::ChangeCopySuffixes(int* pnCount) {
  static const char* const kSuffixes[] = {"", "-journal", "-wal", "-shm"};
  *pnCount = static_cast<int>(sizeof(kSuffixes) / sizeof(kSuffixes[0]));
  return kSuffixes;
}

int CStoreClaim::RemoveChangeCopies(const char* szStorePath) {
  int nSuffixes = 0;
  const char* const* pSuffixes = ChangeCopySuffixes(&nSuffixes);
  int nRemoved = 0;
  bool bFailed = false;
  for (int i = 0; i < nSuffixes; ++i) {
    const std::string path = ChangeCopyPath(szStorePath) + pSuffixes[i];
    bool bMissing = false;
    if (RemoveFile(path.c_str(), &bMissing) == 0) {
      ++nRemoved;
    } else if (!bMissing) {
      bFailed = true;
    }
  }
  return bFailed ? -1 : nRemoved;
}

void CStoreClaim::Release() {
  if (m_hFile == kNoFile) return;
  CloseClaimFile(m_hFile);  // closing the file lets its lock go
  m_hFile = kNoFile;
}

bool CStoreClaim::IsClaimed(const char* szStorePath) {
  int nError = 0;
  const std::intptr_t hFile = OpenClaimFile(ClaimPath(szStorePath), szStorePath, false, &nError);
  if (hFile == kNoFile) return false;
  const bool bHeld = TryLock(hFile, kExclusive, &nError) == kHeld;
  CloseClaimFile(hFile);
  return bHeld;
}

}  // namespace Movrel
