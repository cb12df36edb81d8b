#include "CClientLogSearchImp.h"

#include <memory>

#include "search/CClientLogSearchOperation.h"

namespace Movrel {

IClientLogSearchComponent* CClientLogSearchImp::m_pClientLogSearchComponent = nullptr;

CClientLogSearchImp::CClientLogSearchImp() = default;

CClientLogSearchImp::~CClientLogSearchImp() {
  if (m_pClientLogSearchComponent != nullptr) {
    delete m_pClientLogSearchComponent;
    m_pClientLogSearchComponent = nullptr;
  }
}

CClientLogSearchImp& CClientLogSearchImp::operator=(const CClientLogSearchImp&) { return *this; }

IClientLogSearchComponent* CClientLogSearchImp::CreateClientLogSearchComponent(ILogDBHandler* pHandler) {
  if (m_pClientLogSearchComponent == nullptr) {
    // The unique_ptr frees the component if setting the handler throws. A null pHandler is refused
    // by that call, but its result is not used, so the component is still kept, just detached.
    std::unique_ptr<CClientLogSearchOperation> pComponent(new CClientLogSearchOperation);
    pComponent->SetLogDBHandler(pHandler);
    m_pClientLogSearchComponent = pComponent.release();
  }
  return m_pClientLogSearchComponent;
}

int CClientLogSearchImp::DestoryClientLogSearchComponent() {
  if (m_pClientLogSearchComponent != nullptr) {
    m_pClientLogSearchComponent->ResetLogDBHandler();
  }
  return 0;
}

}  // namespace Movrel
