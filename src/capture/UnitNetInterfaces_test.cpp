// Choosing the interface to monitor by its address, in interface order.
#include "capture/UnitNetInterfaces.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "platform/NetInterfaces.h"

namespace {

// Index is the name's length, so a test can check that it was copied ("eth0" gives 4); If never
// sets any IPv6 prefixes.
platform::InterfaceInfo If(const std::string& name, const std::string& ip) {
  platform::InterfaceInfo i;
  i.Index = static_cast<uint32_t>(name.size());
  i.Name = name;
  i.Description = "Ethernet 02:00:00:00:00:01";
  i.IpAddress = ip;
  i.IpMask = "255.255.255.0";
  i.Gateway = "0.0.0.0";
  return i;
}

TEST(UnitNetInterfaces, DefaultPicksByThePrefixesInInterfaceOrder) {
  struct Case {
    std::vector<platform::InterfaceInfo> list;
    const char* expected;
  };
  const Case cases[] = {
      {{If("pub", "81.2.3.4"), If("lan", "192.168.0.5")}, "lan"},
      {{If("a", "172.20.0.1"), If("b", "10.0.0.1")}, "a"},  // each tested against all three
      {{If("link", "169.254.1.1"), If("vpc", "172.31.0.5")}, "vpc"},
      {{If("cgn", "100.64.0.1"), If("none", "0.0.0.0")}, "cgn"},  // "10." does not take 100.x
      {{If("odd", "172.200.1.1")}, "odd"},                         // "172." takes all of 172
      {{If("x", "192.169.0.1"), If("y", "10.1.1.1")}, "y"},
      {{If("only", "0.0.0.0")}, "only"},
  };
  for (const auto& c : cases) {
    platform::FixedInterfaceSource source(c.list);
    EXPECT_EQ(DefaultNetInterface(source), c.expected);
  }
}

TEST(UnitNetInterfaces, ListCopiesEveryFieldInOrder) {
  auto a = If("eth0", "10.0.0.2");
  a.Gateway = "10.0.0.1";
  a.Ipv6Prefixes = {"2001:db8:1::/64", "fd00:1::/64"};
  platform::FixedInterfaceSource source({a, If("eth1", "0.0.0.0")});
  auto list = GetNetInterfaces(source);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].AdapterName, "eth0");
  EXPECT_EQ(list[0].ComboIndex, 4u);
  EXPECT_EQ(list[0].Description, "Ethernet 02:00:00:00:00:01");
  EXPECT_EQ(list[0].IpAddress, "10.0.0.2");
  EXPECT_EQ(list[0].IpMask, "255.255.255.0");
  EXPECT_EQ(list[0].Gateway, "10.0.0.1");
  EXPECT_EQ(list[0].Ipv6Prefixes, (std::vector<std::string>{"2001:db8:1::/64", "fd00:1::/64"}));
  EXPECT_EQ(list[1].AdapterName, "eth1");
  // If gives no prefixes, and none are added to eth1 here.
  EXPECT_TRUE(list[1].Ipv6Prefixes.empty());
}

// An empty source gives an empty list, and the default choice then throws instead of picking a
// first entry.
TEST(UnitNetInterfaces, NoInterfaceIsAListIndexError) {
  platform::FixedInterfaceSource none;
  EXPECT_TRUE(GetNetInterfaces(none).empty());
  EXPECT_THROW(DefaultNetInterface(none), EListError);
}

}  // namespace
