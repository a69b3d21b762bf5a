#include "debug/GDBKernel.h"
#include "server/ServerContainer.h"
