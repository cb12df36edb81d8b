// Reference counting of VRefObj.
#include "VRefObj.h"

#include <cassert>

namespace vorn {

VRefObj::VRefObj() noexcept : m_nRefCount(0) {}
VRefObj::VRefObj(const VRefObj&) noexcept : m_nRefCount(0) {}
VRefObj& VRefObj::operator=(const VRefObj&) noexcept { return *this; }
VRefObj::~VRefObj() = default;

int VRefObj::GetObjInfo(VStr*) const { return 0; }
void VRefObj::Reset() {}
// Reached from release() when the last reference goes, so an object held by a VRefPtr must come
// from new unless its class overrides this.
void VRefObj::destroy() { delete this; }

long VRefObj::GetRefCount() const noexcept { return m_nRefCount.load(std::memory_order_relaxed); }

// Relaxed order is enough, since whoever adds a reference can already reach the living object.
void VRefObj::addref() const noexcept { m_nRefCount.fetch_add(1, std::memory_order_relaxed); }

void VRefObj::release() const noexcept {
  // acq_rel: every write made through another reference happens before the destruction.
  const long nBefore = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel);
  assert(nBefore > 0 && "VRefObj released more often than referenced");
  // Decides on the value the subtraction returned, where 1 means this was the last reference.
  // Reading the counter again could touch an object another thread has already destroyed.
  if (nBefore == 1) {
    const_cast<VRefObj*>(this)->destroy();
  }
}

}  // namespace vorn
