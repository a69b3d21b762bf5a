#include "client/Client.h"
#include "rpc/Frame.h"
#include "util/Log.h"
#include <nlohmann/json.hpp>
  #  include "server/ServerMain.h"
