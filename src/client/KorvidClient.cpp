#include "client/KorvidClient.h"
