// Lines for the operator's console written from any thread.
#pragma once

#include <string>

namespace korvid::util {

// Writes one line to standard output, followed by a fresh prompt ">" (no
// line end) so the operator still sees one; flushed at once. Lines of
// different threads never mix.
void WriteConsoleLine(const std::string& line);

}  // namespace korvid::util
