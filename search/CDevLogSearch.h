// Search object of the device log component: holds the borrowed handler.
#ifndef LOGDB_CDEVLOGSEARCH_H
#define LOGDB_CDEVLOGSEARCH_H

#include "ILogDBHandler.h"
#include "VTimerHandler.h"

namespace Movrel {

class CDevLogSearch : public vorn::VTimerHandler {
 public:
  CDevLogSearch();
  ~CDevLogSearch() override;

  void OnTimer(int nTimerID) override;

  int OpenLogDB(const char* szDir, const char* szName);
  int SetLogDBHandler(ILogDBHandler* pHandler);
  int ResetLogDBHandler();

 private:
  ILogDBHandler* m_pHandler;  // borrowed; null when detached
};

}  // namespace Movrel

#endif  // LOGDB_CDEVLOGSEARCH_H
