// Factory of device log search components: each instance owns one.
#ifndef LOGDB_CDEVLOGSEARCHINSTANCE_H
#define LOGDB_CDEVLOGSEARCHINSTANCE_H

#include "IDevLogSearchComponent.h"
#include "LogDBExport.h"

namespace Movrel {

class LOGDB_API CDevLogSearchInstance {
 public:
  CDevLogSearchInstance();
  // A copy starts without a component and makes its own on its first Create: it never shares one.
  CDevLogSearchInstance(const CDevLogSearchInstance&);
  // Assignment keeps the component this instance owns (if any); nothing is shared or lost.
  CDevLogSearchInstance& operator=(const CDevLogSearchInstance&);
  // Deletes the component; pointers the host still holds become invalid.
  virtual ~CDevLogSearchInstance();

  // Creates the instance's component on the first call; on every call attaches pHandler when it is
  // not null. Returns the component, owned by the instance.
  IDevLogSearchComponent* CreateDevLogSearchComponent(ILogDBHandler* pHandler);

 private:
  IDevLogSearchComponent* m_pDevLogSearchComponent;
};

}  // namespace Movrel

#endif  // LOGDB_CDEVLOGSEARCHINSTANCE_H
