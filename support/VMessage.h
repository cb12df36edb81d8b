// Queue message of the vorn support library.
#ifndef VORN_VMESSAGE_H
#define VORN_VMESSAGE_H

#include "VRefObj.h"

namespace vorn {

// A message carries its type; the queue keeps it alive through its own reference until processed.
class VORN_API VMessage : public virtual VRefObj {
 public:
  explicit VMessage(int nType) noexcept;
  ~VMessage() override;
  int GetType() const noexcept;

 private:
  int m_nType;
};

}  // namespace vorn

#endif  // VORN_VMESSAGE_H
