// Base64 (RFC 4648, with padding): how program output and input bytes travel
// inside JSON texts of the extension methods.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvid::util {

std::string Base64Encode(std::string_view bytes);
// nullopt for text that is not base64 (wrong length, other characters).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace korvid::util
