// How this host writes paths: the style of its paths and the separator of
// its search-path lists (PATH). The path rules themselves are pure text
// functions in util/PathStyle.h, which take the style as a parameter.
#pragma once

namespace korvid::platform {

enum class KPathStyle { Windows, Posix };

// The style of this host's paths.
KPathStyle NativePathStyle();
// The character between the directories of PATH.
char PathListSeparator();

}  // namespace korvid::platform
