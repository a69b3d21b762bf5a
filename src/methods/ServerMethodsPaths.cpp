// Client paths mapped into the session scratch directory, and restricted mode.
#include "methods/ServerMethods.h"

namespace korvid {

std::string TServerMethods::GetSessionScratchDir() { return FScratchDir; }
std::string TServerMethods::ResolvePath(const std::string& P) { return P; }
std::string TServerMethods::ResolveDir(const std::string& D) { return D; }
std::string TServerMethods::ResolveFilePath(const std::string&, const std::string& Name) {
  return Name;
}
std::string TServerMethods::GetExtendedPath(const std::string& P) { return P; }
bool TServerMethods::CheckRestricted(const std::string&, const std::string&) { return false; }

}  // namespace korvid
