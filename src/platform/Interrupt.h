// What an interrupted command-line client leaves tidy. On an interrupt,
// termination or hang-up signal the registered temporary file is removed and
// a progress line on standard error is erased; then the signal ends the
// process as it would have.
#pragma once

#include <string>

namespace korvid::platform {

// Registers the temporary file to remove; an empty path unregisters it.
void RemoveOnInterrupt(const std::string& tempPath);
// Whether a progress line is on the terminal right now.
void SetProgressLineShown(bool shown);

}  // namespace korvid::platform
