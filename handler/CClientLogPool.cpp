// The bounded free list of client log records and the resident slabs their memory comes from.
#include "handler/CClientLogPool.h"

#include <cassert>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

namespace Movrel {

// A record that goes back to its pool instead of being deleted when its last reference goes. It
// lives in a slot of a slab, or on the heap (no slab) when the system refused a slab.
class CClientLogPool::CPooledRecord : public ClientLogInfo {
 public:
  CPooledRecord(CClientLogPool* pPool, CSlab* pSlab) : m_pPool(pPool), m_pSlab(pSlab) {}
  void destroy() override { m_pPool->Recycle(this); }
  CSlab* Slab() const { return m_pSlab; }

 private:
  CClientLogPool* const m_pPool;
  CSlab* const m_pSlab;
};

namespace {

// Bytes from one slot to the next: a record, aligned for the next.
constexpr std::size_t SlotStride(std::size_t nSize, std::size_t nAlign) { return (nSize + nAlign - 1) / nAlign * nAlign; }

}  // namespace

// One block of resident pages cut into record slots. An unused slot holds the address of the next
// unused one in its first bytes. Guarded by the pool's mutex.
class CClientLogPool::CSlab {
 public:
  static constexpr std::size_t kStride = SlotStride(sizeof(CPooledRecord), alignof(CPooledRecord));

  explicit CSlab(std::size_t nRecords) : m_block(nRecords * kStride), m_pNextUnused(nullptr), m_nUnused(0), m_nSlots(0) {
    if (m_block.Data() == nullptr) return;
    m_nSlots = nRecords;
    unsigned char* pBytes = static_cast<unsigned char*>(m_block.Data());
    for (std::size_t i = m_nSlots; i-- > 0;) Put(pBytes + i * kStride);
  }
  CSlab(const CSlab&) = delete;
  CSlab& operator=(const CSlab&) = delete;

  bool IsMapped() const { return m_block.Data() != nullptr; }
  std::size_t Unused() const { return m_nUnused; }
  std::size_t Slots() const { return m_nSlots; }
  void* Take() {
    void* pSlot = m_pNextUnused;
    std::memcpy(&m_pNextUnused, pSlot, sizeof(m_pNextUnused));
    --m_nUnused;
    return pSlot;
  }
  void Put(void* pSlot) {
    std::memcpy(pSlot, &m_pNextUnused, sizeof(m_pNextUnused));
    m_pNextUnused = pSlot;
    ++m_nUnused;
  }

  SlabList::iterator m_self;  // where the slab is in the pool's m_open or m_full

 private:
  CResidentBlock m_block;
  void* m_pNextUnused;
  std::size_t m_nUnused;
  std::size_t m_nSlots;
};

CClientLogPool::CClientLogPool(std::size_t nMaxFree, std::size_t nSlabRecords)
    : m_nMaxFree(nMaxFree),
      m_nSlabRecords(nSlabRecords == 0 ? 1 : nSlabRecords),
      m_nSpareSlabs(0),
      m_nFree(0),
      m_nUnusedSlots(0),
      m_nSlabs(0),
      m_nOutstanding(0) {
  m_free.reserve(m_nMaxFree);
}

CClientLogPool::~CClientLogPool() {
  assert(m_nOutstanding.load() == 0 && "a pooled record outlives its pool");
  for (CPooledRecord* p : m_free) {
    if (p->Slab() == nullptr) {
      delete p;
    } else {
      p->~CPooledRecord();  // its slab goes with m_open and m_full
    }
  }
}

ClientLogInfo* CClientLogPool::Acquire() {
  CPooledRecord* pRecord = nullptr;
  CSlab* pSlab = nullptr;
  void* pSlot = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_free.empty()) {
      pRecord = m_free.back();
      m_free.pop_back();
      m_nFree.store(m_free.size(), std::memory_order_relaxed);
    } else {
      pSlot = TakeSlotLocked(&pSlab);
    }
  }
  if (pRecord == nullptr) {
    if (pSlot == nullptr) {
      // Every slot is in use: this call maps the next slab, so the calls after it find slots.
      SlabList fresh;
      if (MapSlab(&fresh)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        AddSlabsLocked(&fresh);
        pSlot = TakeSlotLocked(&pSlab);
      }
    }
    // Without a slab (the system refused one) the record comes from the heap, as before the pool.
    pRecord = pSlot != nullptr ? new (pSlot) CPooledRecord(this, pSlab) : new CPooledRecord(this, nullptr);
  }
  m_nOutstanding.fetch_add(1, std::memory_order_relaxed);
  return pRecord;
}

void CClientLogPool::Refill() {
  const std::size_t nFree = m_nFree.load(std::memory_order_relaxed);
  if (nFree > m_nMaxFree / 2) return;

  // Slots for the missing records, slabs mapped here as needed; the records are made outside the lock.
  std::vector<std::pair<void*, CSlab*>> slots;
  const std::size_t nWanted = m_nMaxFree - nFree;
  slots.reserve(nWanted);
  while (slots.size() < nWanted) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      CSlab* pSlab = nullptr;
      void* pSlot = nullptr;
      while (slots.size() < nWanted && (pSlot = TakeSlotLocked(&pSlab)) != nullptr) slots.emplace_back(pSlot, pSlab);
    }
    if (slots.size() >= nWanted) break;
    SlabList fresh;
    if (!MapSlab(&fresh)) break;  // the host's calls make their records as they can
    std::lock_guard<std::mutex> lock(m_mutex);
    AddSlabsLocked(&fresh);
  }
  std::vector<CPooledRecord*> fresh;
  fresh.reserve(slots.size());
  for (const auto& slot : slots) fresh.push_back(new (slot.first) CPooledRecord(this, slot.second));
  SlabList released;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CPooledRecord* p : fresh) {
      if (m_free.size() < m_nMaxFree) {
        m_free.push_back(p);
      } else {  // the list filled up meanwhile
        CSlab* pSlab = p->Slab();
        p->~CPooledRecord();
        ReturnSlotLocked(pSlab, p, &released);
      }
    }
    m_nFree.store(m_free.size(), std::memory_order_relaxed);
  }

  // A slab ahead, so that a burst which empties the list finds its next records resident too.
  if (m_nUnusedSlots.load(std::memory_order_relaxed) < m_nSlabRecords / 2) {
    SlabList ahead;
    if (MapSlab(&ahead)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      AddSlabsLocked(&ahead);
    }
  }
}

void CClientLogPool::Recycle(CPooledRecord* pRecord) noexcept {
  const std::size_t nBefore = m_nOutstanding.fetch_sub(1, std::memory_order_relaxed);
  assert(nBefore > 0 && "a record came back to the pool twice");
  (void)nBefore;
  CSlab* const pSlab = pRecord->Slab();
  SlabList released;  // unmapped when it goes out of scope, after the lock
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.size() < m_nMaxFree) {
      m_free.push_back(pRecord);  // within the capacity reserved at construction
      m_nFree.store(m_free.size(), std::memory_order_relaxed);
      return;
    }
    if (pSlab != nullptr) {
      pRecord->~CPooledRecord();
      ReturnSlotLocked(pSlab, pRecord, &released);
    }
  }
  if (pSlab == nullptr) delete pRecord;
}

void* CClientLogPool::TakeSlotLocked(CSlab** ppSlab) {
  if (m_open.empty()) return nullptr;
  CSlab& slab = m_open.front();
  if (slab.Unused() == slab.Slots()) --m_nSpareSlabs;
  void* pSlot = slab.Take();
  m_nUnusedSlots.fetch_sub(1, std::memory_order_relaxed);
  if (slab.Unused() == 0) m_full.splice(m_full.end(), m_open, slab.m_self);
  *ppSlab = &slab;
  return pSlot;
}

void CClientLogPool::ReturnSlotLocked(CSlab* pSlab, void* pSlot, SlabList* pReleased) noexcept {
  if (pSlab->Unused() == 0) m_open.splice(m_open.end(), m_full, pSlab->m_self);
  pSlab->Put(pSlot);
  m_nUnusedSlots.fetch_add(1, std::memory_order_relaxed);
  if (pSlab->Unused() < pSlab->Slots()) return;
  if (m_nSpareSlabs == 0) {
    ++m_nSpareSlabs;  // kept for the next burst, taken last
    m_open.splice(m_open.end(), m_open, pSlab->m_self);
    return;
  }
  m_nUnusedSlots.fetch_sub(pSlab->Slots(), std::memory_order_relaxed);
  m_nSlabs.fetch_sub(1, std::memory_order_relaxed);
  pReleased->splice(pReleased->end(), m_open, pSlab->m_self);
}

bool CClientLogPool::MapSlab(SlabList* pFresh) const {
  pFresh->emplace_back(m_nSlabRecords);
  if (!pFresh->back().IsMapped()) {
    pFresh->clear();
    return false;
  }
  pFresh->back().m_self = std::prev(pFresh->end());
  return true;
}

void CClientLogPool::AddSlabsLocked(SlabList* pFresh) {
  for (CSlab& slab : *pFresh) {
    m_nUnusedSlots.fetch_add(slab.Unused(), std::memory_order_relaxed);
    m_nSlabs.fetch_add(1, std::memory_order_relaxed);
    ++m_nSpareSlabs;
  }
  m_open.splice(m_open.end(), *pFresh);  // after the slabs in part use, so those are used up first
}

std::size_t CClientLogPool::FreeCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_free.size();
}

std::size_t CClientLogPool::OutstandingCount() const { return m_nOutstanding.load(std::memory_order_relaxed); }

std::size_t CClientLogPool::SlabCount() const { return m_nSlabs.load(std::memory_order_relaxed); }

}  // namespace Movrel
