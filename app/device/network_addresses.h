// The machine's network addresses as GET_NETWORK_ADDRESSES answers them:
// loopback interfaces and link-local addresses left out, IPv4 and IPv6.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"

namespace lumbra {

// One address of one interface, in the order the system lists them.
struct InterfaceAddress {
  std::string interface;
  bool loopbackInterface = false;
  int family = AF_INET;                  // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first 4
};

using InterfaceSource = std::function<std::vector<InterfaceAddress>()>;

// getifaddrs, IPv4 and IPv6 entries only. Throws std::system_error when the
// system cannot list its interfaces.
std::vector<InterfaceAddress> systemInterfaceAddresses();

// [{"interface", "address", "type": "IPv4" | "IPv6"}], grouped by interface
// in the order the interfaces first appear.
Json networkAddressList(const std::vector<InterfaceAddress>& addresses);

}  // namespace lumbra
