// The device log search component: attaches a handler and opens the store.
#ifndef LOGDB_IDEVLOGSEARCHCOMPONENT_H
#define LOGDB_IDEVLOGSEARCHCOMPONENT_H

#include "ILogDBHandler.h"
#include "LogDBExport.h"

namespace Movrel {

// OpenLogDB: -1 without a handler, else the handler's result. SetLogDBHandler: -1 for null (the
// attached handler stays), else 0. ResetLogDBHandler: always 0. Calls that change the handler are
// made from one thread while no other call on the component runs.
class LOGDB_API IDevLogSearchComponent {
 public:
  IDevLogSearchComponent();
  IDevLogSearchComponent(const IDevLogSearchComponent&);
  IDevLogSearchComponent& operator=(const IDevLogSearchComponent&);
  virtual ~IDevLogSearchComponent();

  virtual int OpenLogDB(const char* szDir, const char* szName) = 0;
  virtual int SetLogDBHandler(ILogDBHandler* pHandler) = 0;
  virtual int ResetLogDBHandler() = 0;
};

}  // namespace Movrel

#endif  // LOGDB_IDEVLOGSEARCHCOMPONENT_H
