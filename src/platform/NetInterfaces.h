// The machine's network interfaces as the operating system lists them (getifaddrs,
// with /proc/net/route for the gateway) with their IPv4 address and IPv6 prefixes, and
// the machine's own IPv4 addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct InterfaceInfo {
  uint32_t Index = 0;        // kernel interface index
  bool DhcpEnabled = false;  // not known on Linux; always false
  std::string Name;          // "eth0": the key by which the system names an interface
  std::string Description;   // readable kind and hardware address
  std::string IpAddress;     // first IPv4 address, dotted; "0.0.0.0" when none
  std::string IpMask;        // its mask, dotted; "0.0.0.0" when none
  std::string Gateway;       // default gateway through it, dotted; "0.0.0.0" when none
  // The IPv6 prefixes of its global and unique-local addresses ("2001:db8:1::/64"), in
  // the system's order, each once; link-local and other scoped addresses are left out.
  std::vector<std::string> Ipv6Prefixes;
};

class InterfaceSource {
 public:
  virtual ~InterfaceSource() = default;
  // Every non-loopback interface, in kernel order.
  virtual std::vector<InterfaceInfo> Interfaces() = 0;
  // Every IPv4 address of this machine, loopback included, as dotted text.
  virtual std::vector<std::string> LocalAddresses() = 0;
};

// A fixed list, for tests.
class FixedInterfaceSource final : public InterfaceSource {
 public:
  explicit FixedInterfaceSource(std::vector<InterfaceInfo> list = {}, std::vector<std::string> local = {})
      : list_(std::move(list)), local_(std::move(local)) {}
  std::vector<InterfaceInfo> Interfaces() override { return list_; }
  std::vector<std::string> LocalAddresses() override { return local_; }
  void Set(std::vector<InterfaceInfo> list) { list_ = std::move(list); }

 private:
  std::vector<InterfaceInfo> list_;
  std::vector<std::string> local_;
};

std::unique_ptr<InterfaceSource> OpenSystemInterfaceSource();

}  // namespace platform
