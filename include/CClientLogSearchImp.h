// Holder of the process's one client log search component.
#ifndef LOGDB_CCLIENTLOGSEARCHIMP_H
#define LOGDB_CCLIENTLOGSEARCHIMP_H

#include "IClientLogSearchComponent.h"
#include "LogDBExport.h"

namespace Movrel {

// The component belongs to the holder; the host only borrows it. Call from one thread while no
// other call on the component runs.
class LOGDB_API CClientLogSearchImp {
 public:
  CClientLogSearchImp();
  // Deletes the component, if any; the next Create makes a new one.
  ~CClientLogSearchImp();
  CClientLogSearchImp& operator=(const CClientLogSearchImp&);

  // Creates the component on the first call, attaching pHandler (null: none). Later calls return
  // the same component and ignore pHandler.
  static IClientLogSearchComponent* CreateClientLogSearchComponent(ILogDBHandler* pHandler);
  // Detaches the handler from the component (which stays). Always 0.
  static int DestoryClientLogSearchComponent();

 private:
  static IClientLogSearchComponent* m_pClientLogSearchComponent;
};

}  // namespace Movrel

#endif  // LOGDB_CCLIENTLOGSEARCHIMP_H
