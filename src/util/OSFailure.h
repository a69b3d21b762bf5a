// OS calls whose failure the caller handles as a value rather than as an
// exception: the caller decides in one place whether a failed call is
// ignored, reported with its own text or turned into another error.
#pragma once

#include <optional>
#include <utility>

#include "platform/Error.h"

namespace korvid::util {

// Runs `call`; the EOSError it raised, or none when it succeeded. Any other
// exception passes through.
template <class F>
std::optional<platform::EOSError> OSFailure(F&& call) {
  try {
    std::forward<F>(call)();
    return std::nullopt;
  } catch (const platform::EOSError& e) {
    return e;
  }
}

}  // namespace korvid::util
