// Client log records recycled between the host's AddClientLog and the handler's worker.
#ifndef LOGDB_CCLIENTLOGPOOL_H
#define LOGDB_CCLIENTLOGPOOL_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "ClientLogInfo.h"

namespace Movrel {

// A bounded free list of records. A record handed out by Acquire comes back here when its last
// reference goes (VRefObj::destroy), so a record is reused only once nothing holds it: the queue's
// reference keeps a pushed record out of the list until the worker has processed it. A record that
// comes back to a full list is freed, so the list never holds more than its bound and the memory
// a backlog took goes back as before.
//
// The worker keeps the list filled (Refill): the pages of a new record are touched there, and a
// host's burst copies into memory already resident instead of taking a page fault per few calls.
//
// Threads: Acquire, and the return of a record, on any thread; Refill on the worker. The list is
// guarded by one mutex, held only to take or put a pointer; records are made and freed outside it.
// The pool is destroyed only once every record it handed out has come back (the handler's queue is
// stopped and drained first).
class CClientLogPool {
 public:
  // About 300 KiB of records at most.
  static constexpr std::size_t kMaxFree = 256;

  explicit CClientLogPool(std::size_t nMaxFree = kMaxFree);
  ~CClientLogPool();
  CClientLogPool(const CClientLogPool&) = delete;
  CClientLogPool& operator=(const CClientLogPool&) = delete;

  // Any thread: a record with a reference count of 0, from the list or newly made. Its texts may
  // hold an earlier entry's bytes past their terminators; the caller sets every field it uses. It
  // must be taken into a VRefPtr (its last reference gives it back); throws only std::bad_alloc.
  ClientLogInfo* Acquire();
  // Worker thread: fills the list up to its bound once it has fallen to half of it or below.
  void Refill();
  // Records in the list now; for tests and diagnostics.
  std::size_t FreeCount() const;
  // Records handed out and not yet come back.
  std::size_t OutstandingCount() const;

 private:
  class CPooledRecord;
  // Any thread, from a record's last release: back into the list, or freed when it is full.
  void Recycle(CPooledRecord* pRecord) noexcept;

  const std::size_t m_nMaxFree;
  mutable std::mutex m_mutex;             // guards m_free
  std::vector<CPooledRecord*> m_free;     // capacity m_nMaxFree from the start: a return never allocates
  std::atomic<std::size_t> m_nFree;       // m_free.size(), read without the lock by Refill
  std::atomic<std::size_t> m_nOutstanding;
};

}  // namespace Movrel

#endif  // LOGDB_CCLIENTLOGPOOL_H
