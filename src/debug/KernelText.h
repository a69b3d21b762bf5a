// Text helpers of the debugger kernels.
#pragma once

#include <string>
#include <string_view>

namespace korvid {

// Reply bytes as text: strict UTF-8 when every sequence is valid, otherwise
// the whole reply decoded from the ANSI code page (Windows-1252 on POSIX).
// Never partly one and partly the other.
std::string DecodeReplyBytes(std::string_view bytes);

// "Unable to create process: %s" with the system text, its first "%1" (or a
// "%s") filled with the path.
std::string FormatKernelCreateProcessError(const std::string& systemText, const std::string& path);

// Why a front end that ended before its first prompt failed: its path, its
// exit status and the start of what it wrote (lines joined, control bytes
// dropped).
std::string FormatFrontEndFailure(const std::string& path, int64_t status, std::string_view output);

// How much of relayed input may go to the front end now: all of it, except
// an unfinished last line that may still become a request giving the
// debuggee a terminal ("12-inferior-tty-set ..."), which is rewritten only
// as a whole line. Such a line is held back up to 8 KiB.
size_t WritableInputLength(std::string_view text);

}  // namespace korvid
