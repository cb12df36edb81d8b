#include "CDevLogSearchInstance.h"

#include "search/CDevLogSearchOperation.h"

namespace Movrel {

CDevLogSearchInstance::CDevLogSearchInstance() : m_pDevLogSearchComponent(nullptr) {}

// A copy starts without a component: with a shared pointer, both destructors would delete it.
CDevLogSearchInstance::CDevLogSearchInstance(const CDevLogSearchInstance&) : m_pDevLogSearchComponent(nullptr) {}

CDevLogSearchInstance& CDevLogSearchInstance::operator=(const CDevLogSearchInstance&) { return *this; }

CDevLogSearchInstance::~CDevLogSearchInstance() {
  if (m_pDevLogSearchComponent != nullptr) {
    delete m_pDevLogSearchComponent;
    m_pDevLogSearchComponent = nullptr;
  }
}

IDevLogSearchComponent* CDevLogSearchInstance::CreateDevLogSearchComponent(ILogDBHandler* pHandler) {
  if (m_pDevLogSearchComponent == nullptr) {
    m_pDevLogSearchComponent = new CDevLogSearchOperation;
  }
  m_pDevLogSearchComponent->SetLogDBHandler(pHandler);
  return m_pDevLogSearchComponent;
}

}  // namespace Movrel
