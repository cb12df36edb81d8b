/*
 * Holds the defaulted special members of the interface that CDevLogSearchOperation implements,
 * compiled once here.
 */
#include "IDevLogSearchComponent.h"

namespace Movrel {

IDevLogSearchComponent::IDevLogSearchComponent() = default;
IDevLogSearchComponent::IDevLogSearchComponent(const IDevLogSearchComponent&) = default;
IDevLogSearchComponent& IDevLogSearchComponent::operator=(const IDevLogSearchComponent&) = default;
IDevLogSearchComponent::~IDevLogSearchComponent() = default;

}  // namespace Movrel
