// The handler CLogHandlerInstance holds, for the library's other ways in (the C interface), which
// must not make one by asking.
#ifndef LOGDB_HANDLER_HELDLOGDBHANDLER_H
#define LOGDB_HANDLER_HELDLOGDBHANDLER_H

#include "ILogDBHandler.h"

namespace Movrel {

// The handler InitLogDBHandler made and UninitLogDBHandler has not destroyed yet, or null. Any
// thread; the holder's own calls are made while no other call runs.
ILogDBHandler* HeldLogDBHandler();

}  // namespace Movrel

#endif  // LOGDB_HANDLER_HELDLOGDBHANDLER_H
