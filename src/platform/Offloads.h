// The offloads of a network interface that merge packets: GRO, LRO and hardware GRO on
// receive, TSO and GSO on send. While they are on, a capture on the interface sees one
// large packet for many on the wire, whose headers it then never counts. Read and
// switched through the kernel's ethtool interface (an ioctl; no ethtool program).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Kernel feature names of the offloads that merge packets, in the order they are
// reported ("rx-gro", "rx-lro", "rx-gro-hw", "tx-tcp-segmentation", ...).
const std::vector<std::string>& MergingOffloadNames();

// Those of the interface that are on now. Throws EOSError naming the interface when its
// features cannot be read.
std::vector<std::string> MergingOffloadsOn(const std::string& interfaceName);

// Asks the kernel to switch the named features of the interface on or off (names it
// does not know are left out); the result is what MergingOffloadsOn reads afterwards,
// since a driver may keep a feature on that another depends on. Needs CAP_NET_ADMIN.
// Throws EOSError with the system's reason when the request is refused.
void SetOffloads(const std::string& interfaceName, const std::vector<std::string>& names, bool on);

// The interface's MTU; 0 when it cannot be read.
unsigned InterfaceMtu(const std::string& interfaceName);

// The three operations above behind an interface, so the capture module can be tested
// without touching the machine's interfaces.
class OffloadControl {
 public:
  virtual ~OffloadControl() = default;
  virtual std::vector<std::string> MergingOffloadsOn(const std::string& interfaceName) = 0;
  virtual void SetOffloads(const std::string& interfaceName, const std::vector<std::string>& names, bool on) = 0;
  virtual unsigned InterfaceMtu(const std::string& interfaceName) = 0;
};

// The process-wide control over the kernel's interfaces (the functions above).
OffloadControl& SystemOffloads();

}  // namespace platform
