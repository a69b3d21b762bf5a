// Files that hold secrets (the pass file): readable by the owner only.
#pragma once

#include <string>

#include "platform/Error.h"

namespace korvid::platform {

// Creates or replaces the file with exactly `data`; the file is left readable
// and writable by its owner only, also when it existed before. Throws EOSError
// naming the path.
void WritePrivateFile(const std::string& path, const std::string& data);

// Creates the file with `data`, readable and writable by its owner only, when
// nothing exists at `path` yet; false (and nothing written) when something
// does. Of several processes racing for the same path exactly one creates it.
// Throws EOSError naming the path for any other failure.
bool CreatePrivateFile(const std::string& path, const std::string& data);

}  // namespace korvid::platform
