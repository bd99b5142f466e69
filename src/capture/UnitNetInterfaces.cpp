// The interface list and the choice of the interface to monitor.
#include "capture/UnitNetInterfaces.h"

#include "common/Exceptions.h"
#include "platform/NetInterfaces.h"

std::vector<TNetInterface> GetNetInterfaces(platform::InterfaceSource& source) {
  std::vector<TNetInterface> out;
  for (const auto& info : source.Interfaces()) {
    TNetInterface n;
    n.ComboIndex = info.Index;
    n.DhcpEnabled = info.DhcpEnabled ? 1 : 0;
    n.AdapterName = info.Name;
    n.Description = info.Description;
    n.IpAddress = info.IpAddress;
    n.IpMask = info.IpMask;
    n.Gateway = info.Gateway;
    n.Ipv6Prefixes = info.Ipv6Prefixes;
    out.push_back(std::move(n));
  }
  return out;
}

std::string DefaultNetInterface(platform::InterfaceSource& source) {
  // Text prefixes only: "172." takes all of 172, and "10." does not take 100.x.
  auto list = GetNetInterfaces(source);
  for (const auto& n : list) {
    const std::string& ip = n.IpAddress;
    if (ip.rfind("10.", 0) == 0 || ip.rfind("172.", 0) == 0 || ip.rfind("192.168.", 0) == 0)
      return n.AdapterName;
  }
  if (list.empty()) throw EListError("List index out of bounds (0)");
  return list.front().AdapterName;
}
