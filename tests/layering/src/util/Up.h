#pragma once
#include "platform/Files.h"
#include "rpc/Frame.h"
