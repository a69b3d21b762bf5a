#include "methods/GDBKernels.h"

namespace korvid {

void StopAllGDBKernels() {}
void FreeAllGDBKernels() {}

}  // namespace korvid
