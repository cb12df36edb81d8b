// The print log's clock on POSIX systems.
#include "support/VornSystem.h"

namespace vorn {

void sys::LocalTime(std::time_t t, std::tm* pTm) { localtime_r(&t, pTm); }

}  // namespace vorn
