// Client log records recycled between the host's AddClientLog and the handler's worker.
#ifndef LOGDB_CCLIENTLOGPOOL_H
#define LOGDB_CCLIENTLOGPOOL_H

#include <atomic>
#include <cstddef>
#include <list>
#include <mutex>
#include <vector>

#include "ClientLogInfo.h"
#include "platform/CResidentBlock.h"

namespace Movrel {

// A bounded free list of records, whose memory comes from slabs of resident pages. A record
// handed out by Acquire comes back here when its last reference goes (VRefObj::destroy), so a
// record is reused only once nothing holds it: the queue's reference keeps a pushed record out of
// the list until the worker has processed it. A record that comes back to a full list is freed:
// its slot goes back to its slab, and a slab none of whose slots is in use is given back to the
// system, except one kept for the next burst. So the list never holds more than its bound and the
// memory a backlog took goes back as before.
//
// A slab is mapped in one piece with its pages already backed (CResidentBlock), so no record taken
// from it faults. The worker keeps the list filled and a slab's worth of slots ahead (Refill); a
// host's burst longer than that maps the next slab itself, once per slab, not a fault per few calls.
//
// Threads: Acquire, and the return of a record, on any thread; Refill on the worker. The list and
// the slabs' slots are guarded by one mutex, held only to take or put a pointer; slabs are mapped
// and unmapped outside it. The pool is destroyed only once every record it handed out has come
// back (the handler's queue is stopped and drained first).
class CClientLogPool {
 public:
  // About 300 KiB of records at most in the list.
  static constexpr std::size_t kMaxFree = 256;
  // Records per slab: a host that maps a slab itself does so in one call of this many.
  static constexpr std::size_t kSlabRecords = 256;

  explicit CClientLogPool(std::size_t nMaxFree = kMaxFree, std::size_t nSlabRecords = kSlabRecords);
  ~CClientLogPool();
  CClientLogPool(const CClientLogPool&) = delete;
  CClientLogPool& operator=(const CClientLogPool&) = delete;

  // Any thread: a record with a reference count of 0, from the list or newly made. Its texts may
  // hold an earlier entry's bytes past their terminators; the caller sets every field it uses. It
  // must be taken into a VRefPtr (its last reference gives it back); throws only std::bad_alloc.
  ClientLogInfo* Acquire();
  // Worker thread: once the list has fallen to half its bound or below, fills it to the bound and
  // maps a slab ahead when fewer than half a slab's slots are left unused.
  void Refill();
  // Records in the list now; for tests and diagnostics.
  std::size_t FreeCount() const;
  // Records handed out and not yet come back.
  std::size_t OutstandingCount() const;
  // Slabs mapped now; for tests and diagnostics.
  std::size_t SlabCount() const;

 private:
  class CPooledRecord;
  class CSlab;
  using SlabList = std::list<CSlab>;

  // Any thread, from a record's last release: back into the list, or freed when it is full.
  void Recycle(CPooledRecord* pRecord) noexcept;
  // Under m_mutex: an unused slot and its slab, or null when every slab is in use.
  void* TakeSlotLocked(CSlab** ppSlab);
  // Under m_mutex: the slot back to its slab; a slab left wholly unused beyond the one kept moves
  // to *pReleased, to be unmapped once the lock is dropped.
  void ReturnSlotLocked(CSlab* pSlab, void* pSlot, SlabList* pReleased) noexcept;
  // Maps one slab into *pFresh (outside the lock); false when the system refused the memory.
  bool MapSlab(SlabList* pFresh) const;
  // Under m_mutex: the slabs of *pFresh join the pool.
  void AddSlabsLocked(SlabList* pFresh);

  const std::size_t m_nMaxFree;
  const std::size_t m_nSlabRecords;
  mutable std::mutex m_mutex;             // guards m_free and the slabs below
  std::vector<CPooledRecord*> m_free;     // capacity m_nMaxFree from the start: a return never allocates
  SlabList m_open;                        // slabs with an unused slot, the next to take from first
  SlabList m_full;                        // slabs whose every slot holds a record
  std::size_t m_nSpareSlabs;              // slabs in m_open with no slot in use (at most one kept)
  std::atomic<std::size_t> m_nFree;       // m_free.size(), read without the lock by Refill
  std::atomic<std::size_t> m_nUnusedSlots;  // unused slots over all slabs, read without the lock
  std::atomic<std::size_t> m_nSlabs;
  std::atomic<std::size_t> m_nOutstanding;
};

}  // namespace Movrel

#endif  // LOGDB_CCLIENTLOGPOOL_H
