/*
 * Supplies do-nothing defaults, so a handler without its own OnTimer ignores events.
 */
#include "VTimerHandler.h"

namespace vorn {

VTimerHandler::VTimerHandler() noexcept = default;
VTimerHandler::~VTimerHandler() = default;
void VTimerHandler::OnTimer(int) {}

}  // namespace vorn
