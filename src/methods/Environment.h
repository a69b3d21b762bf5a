// The server's environment as the remote methods read and change it. It is
// the process's own: a change reaches every later run and debug agent.
#pragma once

#include <string>

#include "rpc/RpcTypes.h"

namespace korvid::methods {

// Every variable as a flat array of name and value pairs, in the
// environment's order; hidden ("=C:") and malformed entries are left out.
rpc::TJson EnvironmentPairs();

// Sets one variable. Throws ERemoteError (code 9) when the value is too
// long or the environment would grow too large to start a program; false
// when the system refuses the name.
bool SetEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace korvid::methods
