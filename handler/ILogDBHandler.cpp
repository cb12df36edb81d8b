/*
 * Defines the stateless interface's constructors, assignment and virtual destructor, all
 * defaulted, outside the class.
 */
#include "ILogDBHandler.h"

namespace Movrel {

ILogDBHandler::ILogDBHandler() = default;
ILogDBHandler::ILogDBHandler(const ILogDBHandler&) = default;
ILogDBHandler& ILogDBHandler::operator=(const ILogDBHandler&) = default;
ILogDBHandler::~ILogDBHandler() = default;

}  // namespace Movrel
