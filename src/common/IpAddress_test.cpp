/*
 * Checks that address texts parse, print in compressed form and parse back to the same address. It
 * also checks that malformed texts are rejected and that an IPv4 address keeps its number and gets
 * a hash apart from its neighbour's.
 */
#include "common/IpAddress.h"

#include <gtest/gtest.h>

TEST(IpAddressTest, TextFormsFollowRfc5952AndRoundTrip) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::", "fe80::"},
      {"2001:DB8::ABCD", "2001:db8::abcd"},
      {"::ffff:192.0.2.1", "192.0.2.1"},  // the mapped form is the IPv4 host
  };
  for (const Case& c : cases) {
    auto a = ParseAddressText(c.in);
    ASSERT_TRUE(a) << c.in;
    EXPECT_EQ(AddressText(*a), c.text) << c.in;
    // Printing and then parsing again must give back the identical 16 bytes, the IPv4-mapped case
    // included.
    EXPECT_EQ(ParseAddressText(AddressText(*a)), a) << c.in;
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "2001:db8::1::2", "host", "1:2:3:4:5:6:7:8:9"})
    EXPECT_FALSE(ParseAddressText(bad)) << bad;
}

TEST(IpAddressTest, Ipv4KeepsItsNumber) {
  const TIpAddress a = TIpAddress::FromV4(0x0A000001);
  EXPECT_TRUE(a.IsV4());
  EXPECT_EQ(a.V4(), 0x0A000001u);
  // A real IPv6 address lacks the ::ffff prefix, so IsV4 is false.
  EXPECT_FALSE(ParseAddressText("2001:db8::1")->IsV4());
  EXPECT_NE(AddressHash(a), AddressHash(TIpAddress::FromV4(0x0A000002)));
}
