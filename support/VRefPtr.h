// Intrusive smart pointer over VRefObj.
#ifndef VORN_VREFPTR_H
#define VORN_VREFPTR_H

#include <utility>

#include "VRefObj.h"

namespace vorn {

// Holds one reference to a VRefObj-derived object: takes it on a non-null object, drops it when
// letting go. Replacing an object by itself changes no count.
template <class T>
class VRefPtr {
 public:
  VRefPtr() noexcept : m_p(nullptr) {}
  VRefPtr(T* p) noexcept : m_p(p) { Acquire(m_p); }  // NOLINT: implicit on purpose, as a raw pointer
  VRefPtr(const VRefPtr& other) noexcept : m_p(other.m_p) { Acquire(m_p); }
  VRefPtr(VRefPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~VRefPtr() { Drop(m_p); }

  VRefPtr& operator=(T* p) noexcept {
    if (p != m_p) {
      Acquire(p);
      T* pOld = m_p;
      m_p = p;
      Drop(pOld);
    }
    return *this;
  }
  VRefPtr& operator=(const VRefPtr& other) noexcept { return *this = other.m_p; }
  VRefPtr& operator=(VRefPtr&& other) noexcept {
    if (this != &other) {
      T* pOld = m_p;
      m_p = other.m_p;
      other.m_p = nullptr;
      Drop(pOld);  // also when both held the same object: one of its two references goes
    }
    return *this;
  }

  T* get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }

 private:
  static void Acquire(T* p) noexcept {
    if (p) static_cast<const VRefObj*>(p)->addref();
  }
  static void Drop(T* p) noexcept {
    if (p) static_cast<const VRefObj*>(p)->release();
  }

  T* m_p;
};

}  // namespace vorn

#endif  // VORN_VREFPTR_H
