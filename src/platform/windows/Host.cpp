/*
 * Reports the machine's DNS host name and its IPv4 and IPv6 unicast addresses as text.
 * LocalIPAddresses walks each adapter's unicast list and converts each address through
 * AddressText; any failure yields an empty list or name.
 */
#include "platform/Host.h"

// Winsock first, then the rest of the system headers, then the adapter list.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

std::string AddressText(const SOCKADDR* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  // Picks the address bytes by family; the caller passes only AF_INET or AF_INET6, so anything not
  // IPv4 is read as IPv6.
  const void* bytes =
      addr->sa_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(addr)->sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
  if (::inet_ntop(addr->sa_family, bytes, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::vector<std::string> LocalIPAddresses() {
  std::vector<std::string> out;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16384;
  std::vector<char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // On ERROR_BUFFER_OVERFLOW the call stores the size it needs in size, so the next attempt
  // resizes to it; after four tries the last code stands.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
      const SOCKADDR* addr = u->Address.lpSockaddr;
      if (addr == nullptr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6)) continue;
      std::string text = AddressText(addr);
      if (!text.empty()) out.push_back(text);
    }
  }
  return out;
}

std::string HostName() {
  wchar_t buf[256] = {};
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) return {};
  // On success size holds the characters copied, without the terminating null.
  return win::Narrow(std::wstring_view(buf, size));
}

}  // namespace korvid::platform
