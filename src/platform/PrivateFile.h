// Files that hold secrets (the pass file): readable by the owner only.
#pragma once

#include <string>

#include "platform/Error.h"

namespace korvid::platform {

// Creates or replaces the file with exactly `data`; the file is left readable
// and writable by its owner only, also when it existed before. Throws EOSError
// naming the path.
void WritePrivateFile(const std::string& path, const std::string& data);

}  // namespace korvid::platform
