// The machine's network interfaces as the system names them, and the choice of the
// interface to monitor when none is configured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class InterfaceSource;
}

struct TNetInterface {
  uint32_t ComboIndex = 0;
  uint32_t DhcpEnabled = 0;
  std::string AdapterName;  // "eth0": the key settings, pages and capture use
  std::string Description;
  std::string IpAddress;  // dotted; "0.0.0.0" when none
  std::string IpMask;
  std::string Gateway;
  std::vector<std::string> Ipv6Prefixes;  // global and unique-local, "2001:db8:1::/64"
};

// One entry per interface, in the system's order.
std::vector<TNetInterface> GetNetInterfaces(platform::InterfaceSource& source);

// The first interface whose address begins "10.", "172." or "192.168." (each interface
// tested against all three before the next), else the first interface. Throws
// EListError when there is no interface at all.
std::string DefaultNetInterface(platform::InterfaceSource& source);
