#pragma once
#include "platform/Files.h"
#include "rpc/RpcTypes.h"
