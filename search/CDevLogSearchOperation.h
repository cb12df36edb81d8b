// The device log component handed to the host; forwards to its search object.
#ifndef LOGDB_CDEVLOGSEARCHOPERATION_H
#define LOGDB_CDEVLOGSEARCHOPERATION_H

#include "IDevLogSearchComponent.h"
#include "VRefPtr.h"
#include "search/CDevLogSearch.h"

namespace Movrel {

class CDevLogSearchOperation : public IDevLogSearchComponent {
 public:
  CDevLogSearchOperation();
  ~CDevLogSearchOperation() override;
  CDevLogSearchOperation(const CDevLogSearchOperation&) = delete;
  CDevLogSearchOperation& operator=(const CDevLogSearchOperation&) = delete;

  int OpenLogDB(const char* szDir, const char* szName) override;
  int SetLogDBHandler(ILogDBHandler* pHandler) override;
  int ResetLogDBHandler() override;

 private:
  vorn::VRefPtr<CDevLogSearch> m_pSearch;  // the only reference: lives as long as the component
};

}  // namespace Movrel

#endif  // LOGDB_CDEVLOGSEARCHOPERATION_H
