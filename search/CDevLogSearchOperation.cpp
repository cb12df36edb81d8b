#include "search/CDevLogSearchOperation.h"

namespace Movrel {

CDevLogSearchOperation::CDevLogSearchOperation() : m_pSearch(new CDevLogSearch) {}
CDevLogSearchOperation::~CDevLogSearchOperation() = default;

int CDevLogSearchOperation::OpenLogDB(const char* szDir, const char* szName) {
  return m_pSearch->OpenLogDB(szDir, szName);
}
int CDevLogSearchOperation::SetLogDBHandler(ILogDBHandler* pHandler) { return m_pSearch->SetLogDBHandler(pHandler); }
int CDevLogSearchOperation::ResetLogDBHandler() { return m_pSearch->ResetLogDBHandler(); }

}  // namespace Movrel
