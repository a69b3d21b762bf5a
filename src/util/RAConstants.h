// The ".__RA" naming scheme: a file named base + ".__RA" + number stands for
// the base name with that number.
#pragma once

#include <cstdint>
#include <string>

#include "util/PathStyle.h"

namespace korvid::util {

inline constexpr const char* kRASuffix = ".__RA";

// base + ".__RA" + number; base + ".__RA*" for -1.
std::string MakeRAName(const std::string& base, int64_t number);
// The name without its extension when that begins with ".__RA".
std::string StripRASuffix(const std::string& name, PathStyle style = platform::NativePathStyle());
// The number after ".__RA" (a 32-bit integer, sign and "$"/"0x" hexadecimal
// allowed); -1 when there is none or it is not an integer.
int64_t GetRANumber(const std::string& name, PathStyle style = platform::NativePathStyle());
// False (base empty, number -1) when GetRANumber gives -1.
bool SplitRAName(const std::string& name, std::string& base, int64_t& number,
                 PathStyle style = platform::NativePathStyle());

// The runtime's integer reader: optional sign, decimal digits or hexadecimal
// after "$", "0x" or "0X"; the value must fit 32 bits.
bool TryStrToInt(const std::string& text, int32_t& value);

}  // namespace korvid::util
