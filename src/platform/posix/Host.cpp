/*
 * Lists the numeric IPv4 and IPv6 addresses of the local interfaces and reads the host name. Both
 * give an empty result on failure.
 */
#include "platform/Host.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace korvid::platform {

std::vector<std::string> LocalIPAddresses() {
  std::vector<std::string> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // getnameinfo needs the address size that matches its family.
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[NI_MAXHOST];
    if (::getnameinfo(it->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
      out.emplace_back(host);
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps the result terminated even if a long name
  // is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace korvid::platform
