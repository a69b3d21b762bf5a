#include "client/KorvidClient.h"
#include "korvidctl/korvidctl_common.h"
