// Calls a method of a session the way the method table calls the methods
// that record their failures for GetLastError: through the session's
// last-error guard, so a failure comes back as the method's failure value
// with the error recorded.
#pragma once

#include <utility>

#include "methods/ServerMethods.h"

namespace korvid::test {

template <class R, class... A, class... P>
R Recorded(TServerMethods& session, R (TServerMethods::*method)(A...), P&&... args) {
  return session.Recording<R>([&]() -> R { return (session.*method)(std::forward<P>(args)...); });
}

}  // namespace korvid::test
