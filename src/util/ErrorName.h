// The name a last-resort guard gives an error it cannot say more about.
#pragma once

#include <exception>
#include <string>

namespace korvid::util {

// The class name of an error without namespaces or template arguments
// ("EOSError", "runtime_error").
std::string ErrorClassName(const std::exception& error);

}  // namespace korvid::util
