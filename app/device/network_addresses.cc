/*
 * Lists the machine's IP addresses in two steps: systemInterfaceAddresses copies the system's
 * linked list into plain values, and networkAddressList filters and groups them into JSON.
 * Loopback and link-local entries are still present after the first step and are dropped in the
 * second, which works on its argument alone.
 */
#include "app/device/network_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumbra {

namespace {

// Families other than AF_INET are read as IPv6. The mask 0xc0 keeps the top two bits of the second
// byte, so fe80 to febf match: 0xbf & 0xc0 is 0x80, while fec0 gives 0xc0 and does not.
bool isLinkLocal(const InterfaceAddress& a) {
  if (a.family == AF_INET) return a.bytes[0] == 169 && a.bytes[1] == 254;  // 169.254.0.0/16
  return a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;                // fe80::/10
}

std::string numericText(const InterfaceAddress& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(a.family, a.bytes.data(), text, sizeof text)) return {};
  return text;
}

}  // namespace

std::vector<InterfaceAddress> systemInterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
  std::vector<InterfaceAddress> out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs may list an interface without an address, with ifa_addr null.
    if (!it->ifa_addr || !it->ifa_name) continue;
    InterfaceAddress a;
    a.interface = it->ifa_name;
    a.loopbackInterface = (it->ifa_flags & IFF_LOOPBACK) != 0;
    a.family = it->ifa_addr->sa_family;
    if (a.family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      std::memcpy(a.bytes.data(), &in->sin_addr, 4);
    } else if (a.family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;  // link-layer and other families carry no IP address
    }
    out.push_back(std::move(a));
  }
  // Names and bytes were copied above, so nothing in out points into the freed list.
  freeifaddrs(list);
  return out;
}

Json networkAddressList(const std::vector<InterfaceAddress>& addresses) {
  // getifaddrs lists one family after the other; callers expect each
  // interface's addresses together, interfaces in the order they first appear.
  std::vector<std::string> order;
  for (const auto& a : addresses)
    if (std::find(order.begin(), order.end(), a.interface) == order.end()) order.push_back(a.interface);

  Json list = Json::array();
  // Entries eth0 IPv4, wlan0 IPv4, eth0 IPv6 come out as eth0 IPv4, eth0 IPv6, wlan0 IPv4. An
  // interface whose addresses are all filtered out adds nothing.
  for (const auto& name : order) {
    for (const auto& a : addresses) {
      if (a.interface != name || a.loopbackInterface || isLinkLocal(a)) continue;
      if (a.family != AF_INET && a.family != AF_INET6) continue;
      list.push_back(Json{
          {"interface", a.interface}, {"address", numericText(a)}, {"type", a.family == AF_INET ? "IPv4" : "IPv6"}});
    }
  }
  return list;
}

}  // namespace lumbra
