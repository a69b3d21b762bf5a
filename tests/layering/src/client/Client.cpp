// The odd spacing of the last include is what the check must still see.
// clang-format off
#include "client/Client.h"
#include "rpc/Frame.h"
#include "util/Log.h"
#include <nlohmann/json.hpp>
  #  include "server/ServerMain.h"
// clang-format on
