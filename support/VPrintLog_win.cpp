// The print log's clock on Windows.
#include "support/VornSystem.h"

namespace vorn {

void sys::LocalTime(std::time_t t, std::tm* pTm) { localtime_s(pTm, &t); }

}  // namespace vorn
