// Facts about the host: its name and its local network addresses.
#pragma once

#include <string>
#include <vector>

namespace korvid::platform {

// The name of this machine, as the system reports it; empty when unknown.
std::string HostName();

// The host's local IP addresses as numeric texts, IPv4 and IPv6, loopback
// included, in the order the system lists its interfaces. Empty on failure.
std::vector<std::string> LocalIPAddresses();

}  // namespace korvid::platform
