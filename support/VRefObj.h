// Intrusive reference-counted base of the vorn support library.
#ifndef VORN_VREFOBJ_H
#define VORN_VREFOBJ_H

#include <atomic>

#include "VornExport.h"

namespace vorn {

class VStr;
template <class T> class VRefPtr;

// A new object starts with a count of 0: an object nobody took into a VRefPtr is owned by whoever
// created it and is freed with delete. Once a VRefPtr holds it, the last VRefPtr to let go destroys
// it through destroy() and the virtual destructor. Counting is atomic, so references may be taken
// and dropped on any thread.
class VORN_API VRefObj {
 public:
  VRefObj() noexcept;
  // A copy is a new object: it starts unreferenced, and assignment leaves the count alone.
  VRefObj(const VRefObj&) noexcept;
  VRefObj& operator=(const VRefObj&) noexcept;

  virtual int GetObjInfo(VStr* pInfo) const;
  virtual void Reset();
  virtual ~VRefObj();
  virtual void destroy();

  // Current number of VRefPtr references; for diagnostics only.
  long GetRefCount() const noexcept;

 private:
  template <class T> friend class VRefPtr;
  void addref() const noexcept;
  void release() const noexcept;

  mutable std::atomic<long> m_nRefCount;
};

}  // namespace vorn

#endif  // VORN_VREFOBJ_H
