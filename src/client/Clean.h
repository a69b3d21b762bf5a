// What a clean of a remote directory with a keep list removes, worked out on
// this side: for a dry run, and to tell the user about keep lines that match
// nothing.
#pragma once

#include <string>
#include <vector>

#include "client/RemoteListing.h"

namespace korvid::client {

// The lines of a keep list: a UTF-8 byte-order mark dropped, CR LF, LF and CR
// line ends, empty lines left out.
std::vector<std::string> ParseKeepList(const std::string& text);

struct TCleanPlan {
  // Paths relative to the directory, directories with a trailing "/"; "."
  // when the directory itself goes (nothing kept).
  std::vector<std::string> Remove;
  // Keep lines that name no entry beneath the directory.
  std::vector<std::string> Unmatched;
};

// A keep line is a path beneath `dir`, with or without `dir` in front ("/" or
// "\" separated). A kept directory keeps its whole content, a kept file the
// directories above it; everything else goes.
TCleanPlan PlanClean(const std::string& dir, const std::vector<std::string>& keep,
                     const std::vector<TRemoteTreeEntry>& tree);

// A removal the server reported (directory, name; an empty name for a
// directory) as a path relative to `root` (the cleaned directory as the
// server resolved it), in the layout of TCleanPlan::Remove.
std::string CleanedPath(const std::string& root, const std::string& dir, const std::string& name);

}  // namespace korvid::client
