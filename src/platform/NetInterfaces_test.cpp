// The machine's interface list as the system source reports it.
#include "platform/NetInterfaces.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>

namespace {

bool Dotted(const std::string& s) {
  int parts = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    size_t dot = s.find('.', i);
    if (dot == std::string::npos) dot = s.size();
    std::string part = s.substr(i, dot - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
    ++parts;
    // Jumping to the dot lets the loop's increment step past it to the next group.
    i = dot;
  }
  return parts == 4;
}

TEST(NetInterfaces, SystemListHasNoLoopbackAndKeepsKernelOrder) {
  auto source = platform::OpenSystemInterfaceSource();
  auto list = source->Interfaces();
  unsigned lastIndex = 0;
  for (const auto& i : list) {
    SCOPED_TRACE(i.Name);
    EXPECT_NE(i.Name, "lo");
    EXPECT_EQ(if_nametoindex(i.Name.c_str()), i.Index);
    // Strictly rising indexes prove both kernel order and that each interface appears once.
    EXPECT_GT(i.Index, lastIndex);
    lastIndex = i.Index;
    EXPECT_FALSE(i.Description.empty());
    EXPECT_TRUE(Dotted(i.IpAddress) && Dotted(i.IpMask) && Dotted(i.Gateway));
    for (const std::string& prefix : i.Ipv6Prefixes) {
      // "address/length", never a link-local or multicast one.
      const size_t slash = prefix.find('/');
      ASSERT_NE(slash, std::string::npos) << prefix;
      // Addresses starting "fe" (link-local and site-local) or "ff" (multicast) must have been
      // left out.
      EXPECT_NE(prefix.substr(0, 2), "fe") << prefix;
      EXPECT_NE(prefix.substr(0, 2), "ff") << prefix;
      const int length = std::stoi(prefix.substr(slash + 1));
      EXPECT_TRUE(length >= 1 && length <= 128) << prefix;
    }
  }
  auto local = source->LocalAddresses();
  // Only checked where a loopback interface exists, since LocalAddresses includes loopback.
  if (if_nametoindex("lo") != 0) {
    EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  }
}

}  // namespace
