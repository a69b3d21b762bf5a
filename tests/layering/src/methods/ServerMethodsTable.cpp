#include "methods/ServerMethods.h"
#include "server/ServerContainer.h"
