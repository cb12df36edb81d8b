// The bounded free list of client log records.
#include "handler/CClientLogPool.h"

#include <cassert>

namespace Movrel {

// A record that goes back to its pool instead of being deleted when its last reference goes.
class CClientLogPool::CPooledRecord : public ClientLogInfo {
 public:
  explicit CPooledRecord(CClientLogPool* pPool) : m_pPool(pPool) {}
  void destroy() override { m_pPool->Recycle(this); }

 private:
  CClientLogPool* const m_pPool;
};

CClientLogPool::CClientLogPool(std::size_t nMaxFree) : m_nMaxFree(nMaxFree), m_nFree(0), m_nOutstanding(0) {
  m_free.reserve(m_nMaxFree);
}

CClientLogPool::~CClientLogPool() {
  assert(m_nOutstanding.load() == 0 && "a pooled record outlives its pool");
  for (CPooledRecord* p : m_free) delete p;
}

ClientLogInfo* CClientLogPool::Acquire() {
  CPooledRecord* pRecord = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_free.empty()) {
      pRecord = m_free.back();
      m_free.pop_back();
      m_nFree.store(m_free.size(), std::memory_order_relaxed);
    }
  }
  if (pRecord == nullptr) pRecord = new CPooledRecord(this);  // the list ran dry: as before the pool
  m_nOutstanding.fetch_add(1, std::memory_order_relaxed);
  return pRecord;
}

void CClientLogPool::Refill() {
  const std::size_t nFree = m_nFree.load(std::memory_order_relaxed);
  if (nFree > m_nMaxFree / 2) return;
  // Made (and so touched) here, outside the lock; the list may have changed meanwhile.
  std::vector<CPooledRecord*> fresh;
  fresh.reserve(m_nMaxFree - nFree);
  for (std::size_t i = nFree; i < m_nMaxFree; ++i) fresh.push_back(new CPooledRecord(this));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!fresh.empty() && m_free.size() < m_nMaxFree) {
      m_free.push_back(fresh.back());
      fresh.pop_back();
    }
    m_nFree.store(m_free.size(), std::memory_order_relaxed);
  }
  for (CPooledRecord* p : fresh) delete p;
}

void CClientLogPool::Recycle(CPooledRecord* pRecord) noexcept {
  const std::size_t nBefore = m_nOutstanding.fetch_sub(1, std::memory_order_relaxed);
  assert(nBefore > 0 && "a record came back to the pool twice");
  (void)nBefore;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.size() < m_nMaxFree) {
      m_free.push_back(pRecord);  // within the capacity reserved at construction
      m_nFree.store(m_free.size(), std::memory_order_relaxed);
      return;
    }
  }
  delete pRecord;
}

std::size_t CClientLogPool::FreeCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_free.size();
}

std::size_t CClientLogPool::OutstandingCount() const { return m_nOutstanding.load(std::memory_order_relaxed); }

}  // namespace Movrel
