// The interface list from getifaddrs, the gateways from /proc/net/route.
#include "platform/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {
namespace {

std::string Dotted(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return "0.0.0.0";
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  return buf;
}

// "prefix/length" of an IPv6 address that names a host beyond its link (global or
// unique-local: not link-local, loopback, multicast, unspecified, IPv4-mapped or the
// deprecated site-local range); empty for any other address.
std::string Ipv6Prefix(const sockaddr* address, const sockaddr* netmask) {
  // Both the address and its mask must be IPv6; otherwise there is no prefix to compute.
  if (!address || address->sa_family != AF_INET6 || !netmask || netmask->sa_family != AF_INET6) return "";
  in6_addr a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  const in6_addr& m = reinterpret_cast<const sockaddr_in6*>(netmask)->sin6_addr;
  if (IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_MULTICAST(&a) ||
      IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_SITELOCAL(&a))
    return "";
  // Masks the address byte by byte and counts the mask's set bits as the prefix length. Example:
  // address 2001:db8:1::5 with mask ffff:ffff:ffff:ffff:: gives 64 bits and "2001:db8:1::/64".
  int length = 0;
  for (int i = 0; i < 16; ++i) {
    a.s6_addr[i] &= m.s6_addr[i];
    for (int bit = 7; bit >= 0; --bit) length += (m.s6_addr[i] >> bit) & 1;
  }
  // An all-zero mask would only yield "::/0", which names no network, so it is dropped.
  if (length == 0) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return std::string(buf) + "/" + std::to_string(length);
}

// The sysfs "wireless" folder is checked first, because a wireless card whose hardware type reads
// as Ethernet would otherwise be reported as Ethernet.
std::string Kind(const std::string& name, unsigned short hatype) {
  struct stat st {};
  if (stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0) return "Wireless";
  switch (hatype) {
    case ARPHRD_ETHER: return "Ethernet";
    case ARPHRD_PPP: return "Point-to-point";
    case ARPHRD_IEEE80211: return "Wireless";
    case ARPHRD_NONE: return "Tunnel";
    default: return "Network interface";
  }
}

// At most 8 bytes, the size of sll_addr; each byte as two lowercase hex digits, colon-separated.
// Example: bytes 00 1a 2b give "00:1a:2b". A zero length gives "", and the description then has no
// address part.
std::string HardwareAddress(const sockaddr_ll* ll) {
  std::string out;
  char buf[4];
  for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
    std::snprintf(buf, sizeof buf, i ? ":%02x" : "%02x", ll->sll_addr[i]);
    out += buf;
  }
  return out;
}

// Default gateways by interface name. /proc/net/route holds addresses as the kernel
// stores them (network byte order) printed as one hex number.
std::map<std::string, std::string> DefaultGateways() {
  std::map<std::string, std::string> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  // The first line names the columns and holds no route.
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gw, flags;
    // Lines with fewer than four fields, or fields that are not hex, are skipped rather than
    // ending the read.
    if (!(fields >> iface >> dest >> gw >> flags)) continue;
    unsigned long d, g, f;
    try {
      d = std::stoul(dest, nullptr, 16);
      g = std::stoul(gw, nullptr, 16);
      f = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (d != 0 || !(f & 0x2 /* RTF_GATEWAY */) || out.count(iface)) continue;
    in_addr addr{};
    addr.s_addr = static_cast<in_addr_t>(g);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, buf, sizeof buf);
    out[iface] = buf;
  }
  return out;
}

class SystemInterfaceSource final : public InterfaceSource {
 public:
  std::vector<InterfaceInfo> Interfaces() override {
    ifaddrs* list = nullptr;
    // If getifaddrs fails, the result is an empty list, not an error.
    if (getifaddrs(&list) != 0) return {};
    // Ordered by kernel index; each name once, with its first IPv4 address.
    std::map<unsigned, InterfaceInfo> byIndex;
    std::map<std::string, unsigned> indexOf;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // getifaddrs gives one entry per address, so an interface appears several times; loopback
      // entries are dropped here.
      if (!a->ifa_name || (a->ifa_flags & IFF_LOOPBACK)) continue;
      std::string name = a->ifa_name;
      unsigned index = if_nametoindex(a->ifa_name);
      // An index of 0 means the name no longer resolves, for example an interface removed since
      // the listing; it is skipped.
      if (index == 0) continue;
      // The first entry seen for an index fills the defaults; later entries only add to them.
      InterfaceInfo& info = byIndex[index];
      if (info.Name.empty()) {
        info.Index = index;
        info.Name = name;
        info.Description = "Network interface";
        info.IpAddress = info.IpMask = info.Gateway = "0.0.0.0";
      }
      // The link-layer (AF_PACKET) entry gives the hardware type and address for the description.
      if (a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET) {
        auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        std::string hw = HardwareAddress(ll);
        info.Description = Kind(name, ll->sll_hatype) + (hw.empty() ? "" : " " + hw);
      } else if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && info.IpAddress == "0.0.0.0") {
        info.IpAddress = Dotted(a->ifa_addr);
        info.IpMask = Dotted(a->ifa_netmask);
      } else if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET6) {
        const std::string prefix = Ipv6Prefix(a->ifa_addr, a->ifa_netmask);
        if (!prefix.empty() && std::find(info.Ipv6Prefixes.begin(), info.Ipv6Prefixes.end(), prefix) ==
                                   info.Ipv6Prefixes.end())
          info.Ipv6Prefixes.push_back(prefix);
      }
    }
    // The list is freed once all needed fields have been copied out as strings.
    freeifaddrs(list);
    auto gateways = DefaultGateways();
    std::vector<InterfaceInfo> out;
    // The map is ordered by index, so the output follows kernel index order.
    for (auto& [index, info] : byIndex) {
      if (auto g = gateways.find(info.Name); g != gateways.end()) info.Gateway = g->second;
      out.push_back(std::move(info));
    }
    return out;
  }

  // Unlike Interfaces, no entry is filtered, so loopback and every IPv4 address on every interface
  // are included.
  std::vector<std::string> LocalAddresses() override {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next)
      if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) out.push_back(Dotted(a->ifa_addr));
    freeifaddrs(list);
    return out;
  }
};

}  // namespace

std::unique_ptr<InterfaceSource> OpenSystemInterfaceSource() {
  return std::make_unique<SystemInterfaceSource>();
}

}  // namespace platform
