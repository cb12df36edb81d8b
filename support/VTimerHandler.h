// Timer callback base of the vorn support library.
#ifndef VORN_VTIMERHANDLER_H
#define VORN_VTIMERHANDLER_H

#include "VRefObj.h"

namespace vorn {

// Base of objects that receive timer events. Nothing in this library arms a timer; OnTimer is the
// slot a derived class overrides.
class VORN_API VTimerHandler : public virtual VRefObj {
 public:
  VTimerHandler() noexcept;
  ~VTimerHandler() override;
  virtual void OnTimer(int nTimerID);
};

}  // namespace vorn

#endif  // VORN_VTIMERHANDLER_H
