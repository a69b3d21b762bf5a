// Client library: connects to a korvid server and calls its remote methods.
#pragma once

namespace korvid::client {}  // namespace korvid::client
