#include "platform/Files.h"
#include "util/PathStyle.h"
