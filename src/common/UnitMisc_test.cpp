/*
 * Exercises the shared routines: IPv4 text in both directions, tick ages that wrap, strict integer
 * parsing, HTML escaping, the missing-file text, both percent-decoding modes, slash collapsing,
 * and date encoding with locale number formatting.
 */
#include "common/UnitMisc.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "platform/DateTime.h"

TEST(UnitMisc, AddressTextsRoundTrip) {
  EXPECT_EQ(IpToText(0x0A000001), "10.0.0.1");
  EXPECT_EQ(IpToText(0xC0A80001), "192.168.0.1");
  // Every digit count of an octet, and the longest text.
  EXPECT_EQ(IpToText(0x00000000), "0.0.0.0");
  // The octets 9, 10, 99 and 100 cover one, two and three digits.
  EXPECT_EQ(IpToText(0x090A6364), "9.10.99.100");
  EXPECT_EQ(IpToText(0xFFFFFFFF), "255.255.255.255");
  EXPECT_EQ(TextToIp("10.0.0.1"), 0x0A000001u);
  EXPECT_EQ(TextToIp("255.255.255.0"), 0xFFFFFF00u);
  // Plain addition: a field above 255 carries into the octet before it.
  EXPECT_EQ(TextToIp("10.0.1.256"), 0x0A000200u);
  EXPECT_THROW(TextToIp("10.0.x.1"), EConvertError);
  EXPECT_THROW(TextToIp("abc"), EConvertError);
  EXPECT_EQ(IpOctet("1.2.3.4", 3), 3);
}

TEST(UnitMisc, TickAgeWraps) {
  platform::ManualClock clock(5);
  // 5 - 0xFFFFFFFB wraps modulo 2^32 to 10.
  EXPECT_EQ(TickAge(clock, 0xFFFFFFFBu), 10u);
  clock.SetTick(20000);
  EXPECT_EQ(TickAge(clock, 10000), 10000u);
}

TEST(UnitMisc, StrToIntIsStrict) {
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt("-7"), -7);
  EXPECT_EQ(StrToInt("+7"), 7);
  // Each is rejected by one rule: empty, a leading blank, a trailing blank, trailing words, a hex
  // prefix, more than 32 bits, and a sign after '+'.
  for (const char* bad : {"", " 1", "1 ", "7 OR 1=1", "0x10", "99999999999", "+-1"})
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
}

TEST(UnitMisc, HtmlEscapeAndMissingFile) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(ReadTextFile("/nonexistent/file"), "File does not exist.");
  // A folder exists but is not a regular file, so it gets the same text.
  EXPECT_EQ(ReadTextFile("/tmp"), "File does not exist.");
}

// The request side's rules are tested with the site's decoding (WebRequest_test); here
// the shown-text rule, which keeps a "%" that starts no pair.
TEST(UnitMisc, PercentDecodeKeepingBadPairs) {
  EXPECT_EQ(PercentDecode("/a+b%2Fc%41%zz%00%4", TBadPercent::Keep), "/a b/cA%zz%4");
  EXPECT_EQ(PercentDecode("%%41%", TBadPercent::Keep), "%A%");
  // Drop uses up "%4" and the trailing lone "%", which leaves only "1".
  EXPECT_EQ(PercentDecode("%%41%", TBadPercent::Drop), "1");
}

TEST(UnitMisc, CollapseSlashes) {
  EXPECT_EQ(CollapseSlashes("/home//trawl//reports///a.dws"), "/home/trawl/reports/a.dws");
  EXPECT_EQ(CollapseSlashes("a\\b//"), "a\\b/");  // only "/" counts
  EXPECT_EQ(CollapseSlashes(""), "");
}

TEST(DateTime, EpochAndDecoding) {
  platform::DateTimeParts p{2000, 1, 1, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(platform::EncodeDateTime(p), 36526.0);
  // The fraction 0.75 of a day is 18 hours.
  auto back = platform::DecodeDateTime(36526.75);
  EXPECT_EQ(back.year, 2000);
  EXPECT_EQ(back.hour, 18);
  EXPECT_EQ(platform::FormatLocaleNumber(1.01, 2, true), "1.01");
  EXPECT_EQ(platform::FormatLocaleNumber(1234567.891, 2, true), "1,234,567.89");
}
