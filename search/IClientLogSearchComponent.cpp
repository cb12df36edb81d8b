/*
 * Gives the interface's constructors, assignment and destructor their default bodies here, in one
 * place rather than in each including file.
 */
#include "IClientLogSearchComponent.h"

namespace Movrel {

IClientLogSearchComponent::IClientLogSearchComponent() = default;
IClientLogSearchComponent::IClientLogSearchComponent(const IClientLogSearchComponent&) = default;
IClientLogSearchComponent& IClientLogSearchComponent::operator=(const IClientLogSearchComponent&) = default;
IClientLogSearchComponent::~IClientLogSearchComponent() = default;

}  // namespace Movrel
