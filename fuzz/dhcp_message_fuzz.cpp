// Fuzz target for the DHCP request reader: the input is a UDP payload from port 68.
//
// Checks, beyond crashes and sanitizer findings: a host name is printable ASCII without
// space; the requested address is an IPv4 address; a hardware address only comes with
// htype 1 and hlen 6.
//
// The entry points and the seed runner come from FuzzSeedRunner.
#include <cstdio>
#include <cstdlib>

#include "FuzzSeedRunner.h"
#include "protocols/DhcpMessage.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dhcp_message_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  const auto request = ParseDhcpRequest(std::span<const uint8_t>(data, size));
  if (!request) return;
  Check(size >= 240 && data[0] == 1, "a result for a message that is not a request");
  for (char c : request->HostName) Check(c > 0x20 && c < 0x7F, "a host name with a refused byte");
  Check(!request->RequestedAddress || request->RequestedAddress->IsV4(), "a requested address that is not IPv4");
  Check(!request->HardwareAddress || (data[1] == 1 && data[2] == 6), "a hardware address for another htype");
}

std::vector<FuzzBytes> FuzzSeeds() {
  auto message = [](std::initializer_list<uint8_t> options) {
    FuzzBytes m(236, 0);
    m[0] = 1, m[1] = 1, m[2] = 6;
    const uint8_t chaddr[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::copy(chaddr, chaddr + 6, m.begin() + 28);
    m.insert(m.end(), {99, 130, 83, 99});
    m.insert(m.end(), options);
    return m;
  };
  return {
      message({53, 1, 1, 12, 7, 'w', 's', '-', 'a', 'n', 'n', 'a', 50, 4, 192, 168, 1, 23, 255}),
      message({53, 1, 3, 81, 13, 0x05, 0, 0, 6, 'w', 's', '-', 'b', 'o', 'b', 2, 'e', 'x', 0, 255}),
      message({53, 1, 8, 81, 8, 0x00, 0, 0, 'w', 's', '.', 'c', 'x', 0, 0, 255}),
  };
}
