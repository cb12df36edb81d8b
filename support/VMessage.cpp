/*
 * Stores the type given at construction, by which VMessageQueueTpl picks the handler.
 */
#include "VMessage.h"

namespace vorn {

VMessage::VMessage(int nType) noexcept : m_nType(nType) {}
VMessage::~VMessage() = default;
int VMessage::GetType() const noexcept { return m_nType; }

}  // namespace vorn
