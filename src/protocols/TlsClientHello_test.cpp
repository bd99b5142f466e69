// Tests for the ClientHello server-name reader: a table of hellos built field by
// field, every prefix of a valid hello, every length field made to lie, and bytes that
// are not TLS at all.
#include "protocols/TlsClientHello.h"

#include <gtest/gtest.h>

#include <random>

#include "protocols/TestHello.h"

using namespace testhello;

namespace {

// As an OpenSSL 3.0 client sends it for -servername www.example.org (TLS 1.3 with the
// older versions offered, no GREASE), from a capture on loopback.
constexpr std::string_view kCapturedHello =
    "160301013c010001380303b970ea16eb7d94e0672ee9f6c223d209d2a61c092b0aa3797c913032f7fb1125"
    "204f7261522f0ef30a94f1aabcae1997920edfa22c298fb3fa9926a8f2e6be7c07003e130213031301c02c"
    "c030009fcca9cca8ccaac02bc02f009ec024c028006bc023c0270067c00ac0140039c009c0130033009d00"
    "9c003d003c0035002f00ff010000b100000014001200000f7777772e6578616d706c652e6f7267000b0004"
    "03000102000a00160014001d0017001e0019001801000101010201030104002300000016000000170000"
    "000d002a0028040305030603080708080809080a080b080408050806040105010601030303010302040205"
    "020602002b0009080304030303020301002d00020101003300260024001d0020e18570149783d6f4700b56"
    "fa6c861778ef2751d6aab3ae18e41992b049c07d67";

// Builds a server_name extension body with arbitrary entry types, which ServerName cannot do
// because it always writes one host_name entry. The list length prefix counts every entry: type
// byte, 2-byte length and name. For {{7, "x"}} that is 1 + 2 + 1 = 4.
TBytes HostNameEntries(const std::vector<std::pair<uint8_t, std::string>>& entries) {
  TBytes list;
  for (const auto& [type, name] : entries) {
    list.push_back(type);
    Put16(list, name.size());
    Append(list, Text(name));
  }
  TBytes data;
  Put16(data, list.size());
  Append(data, list);
  return data;
}

// One table row. Record is the whole byte string given to the parser, and What labels failures
// through SCOPED_TRACE. Name is expected empty unless Result is Name, since TClientHelloName sets
// Name only then.
struct HelloCase {
  const char* What;
  TBytes Record;
  THelloResult Result;
  std::string Name;
};

std::vector<HelloCase> HelloCases() {
  // 255 bytes is kMaxHostName, the longest name accepted; longest + "a" gives the 256-byte case
  // that must be Malformed.
  const std::string longest(255, 'a');
  return {
      {"captured hello", FromHex(kCapturedHello), THelloResult::Name, "www.example.org"},
      {"only the name", Record(ClientHelloMessage({ServerName("example.com")})).Bytes, THelloResult::Name,
       "example.com"},
      {"after GREASE", Record(ClientHelloMessage({Grease(0), ServerName("a.example"), Grease(3, 1)})).Bytes,
       THelloResult::Name, "a.example"},
      {"first of many",
       Record(ClientHelloMessage({ServerName("first.example"), SupportedVersions(), KeyShare(1216), Padding(100)}))
           .Bytes,
       THelloResult::Name, "first.example"},
      {"last, after padding and a large key share",
       Record(ClientHelloMessage({Grease(10), SupportedVersions(), KeyShare(1216), Padding(300),
                                  ServerName("last.example")}))
           .Bytes,
       THelloResult::Name, "last.example"},
      {"outer name of an encrypted hello",
       Record(ClientHelloMessage({Grease(2), ServerName("public.example"), EncryptedClientHello(200),
                                  KeyShare(32)}))
           .Bytes,
       THelloResult::Name, "public.example"},
      {"host_name after an entry of another type",
       Record(ClientHelloMessage({{0, HostNameEntries({{7, "x"}, {0, "b.example"}})}})).Bytes,
       THelloResult::Name, "b.example"},
      {"name of 255 bytes", Record(ClientHelloMessage({ServerName(longest)})).Bytes, THelloResult::Name,
       longest},
      {"as sent: case and trailing dot kept", Record(ClientHelloMessage({ServerName("WWW.Example.ORG.")})).Bytes,
       THelloResult::Name, "WWW.Example.ORG."},
      {"no server_name", Record(ClientHelloMessage({Grease(1), SupportedVersions(), Padding(10)})).Bytes,
       THelloResult::NoName, ""},
      {"no extensions at all", Record(ClientHelloMessage({}, false)).Bytes, THelloResult::NoName, ""},
      {"empty extensions block", Record(ClientHelloMessage({})).Bytes, THelloResult::NoName, ""},
      {"only entries of other types", Record(ClientHelloMessage({{0, HostNameEntries({{1, "x"}})}})).Bytes,
       THelloResult::NoName, ""},
      {"empty name", Record(ClientHelloMessage({ServerName("")})).Bytes, THelloResult::Malformed, ""},
      {"name of 256 bytes", Record(ClientHelloMessage({ServerName(longest + "a")})).Bytes,
       THelloResult::Malformed, ""},
      {"name with a space", Record(ClientHelloMessage({ServerName("a b.example")})).Bytes,
       THelloResult::Malformed, ""},
      {"name with a control byte", Record(ClientHelloMessage({ServerName("a\x01.example")})).Bytes,
       THelloResult::Malformed, ""},
      {"name with a NUL", Record(ClientHelloMessage({ServerName(std::string("good.example\0x", 14))})).Bytes,
       THelloResult::Malformed, ""},
      {"name with a high byte", Record(ClientHelloMessage({ServerName("b\xC3\xBC.example")})).Bytes,
       THelloResult::Malformed, ""},
      {"empty server name list", Record(ClientHelloMessage({{0, {0, 0}}})).Bytes, THelloResult::Malformed, ""},
      {"empty server_name extension", Record(ClientHelloMessage({{0, {}}})).Bytes, THelloResult::Malformed, ""},
      {"two server_name extensions",
       Record(ClientHelloMessage({ServerName("a.example"), ServerName("b.example")})).Bytes,
       THelloResult::Malformed, ""},
      {"server hello", [] {
         // The lengths stay valid, so only the message type decides this case.
         THello h = Record(ClientHelloMessage({ServerName("a.example")}));
         // Byte 5 is the handshake type, the first byte after the 5-byte record header. Type 2
         // makes a well-formed message that is not a ClientHello, so the answer is NotClientHello
         // rather than Malformed.
         h.Bytes[5] = 2;
         return h.Bytes;
       }(),
       THelloResult::NotClientHello, ""},
      {"application data record", {23, 3, 3, 0, 2, 1, 2}, THelloResult::NotClientHello, ""},
      {"HTTP request", Text("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"), THelloResult::NotClientHello, ""},
      {"SSL 2 style hello", {0x80, 0x2E, 0x01, 0x00, 0x02}, THelloResult::NotClientHello, ""},
      {"record of length 0", {22, 3, 1, 0, 0}, THelloResult::NotClientHello, ""},
      {"record longer than TLS allows", {22, 3, 1, 0x40, 0x01, 1}, THelloResult::NotClientHello, ""},
      {"header only", {22, 3, 1, 0, 50}, THelloResult::Incomplete, ""},
  };
}

// Runs every case through the record parser, then again with a trailing record appended, to check
// that bytes past the announced record do not change the result.
TEST(TlsClientHello, TableOfRecords) {
  for (const HelloCase& c : HelloCases()) {
    SCOPED_TRACE(c.What);
    const TClientHelloName got = ParseTlsClientHelloRecord(c.Record);
    EXPECT_EQ(got.Result, c.Result);
    EXPECT_EQ(got.Name, c.Name);
    // Bytes after the record (the next record, application data) change nothing.
    TBytes followed = c.Record;
    // A 6-byte application data record with a one-byte body (type 23, length 0x0001).
    Append(followed, {23, 3, 3, 0, 1, 0xFF});
    // For an Incomplete case the appended bytes would count toward the announced body, so the
    // result there is not fixed and is not checked.
    if (c.Result != THelloResult::Incomplete) {
      EXPECT_EQ(ParseTlsClientHelloRecord(followed).Result, c.Result);
    }
  }
}

// Only cases whose probe finds a complete handshake record are kept. Dropping the 5-byte header
// must give the same result from the message parser. The HTTP, SSL 2, zero-length, oversized and
// header-only cases are skipped because they have no complete message to hand over.
TEST(TlsClientHello, BareMessageSharesTheRules) {
  for (const HelloCase& c : HelloCases()) {
    const TTlsRecordProbe probe = ProbeTlsRecord(c.Record);
    if (probe.Kind != TTlsStart::Handshake || c.Record.size() < probe.RecordSize) continue;
    SCOPED_TRACE(c.What);
    const std::span<const uint8_t> message = std::span(c.Record).subspan(kTlsRecordHeader);
    const TClientHelloName got = ParseClientHelloMessage(message);
    EXPECT_EQ(got.Result, c.Result);
    EXPECT_EQ(got.Name, c.Name);
  }
}

// RecordSize is the 5-byte header plus the body length. For example, {22, 3, 1, 0x02, 0x00} gives
// 0x0200 = 512 + 5 = 517, and 0x4000 = 16384 gives 16389. With only four bytes, a high length byte
// of 0x40 (64 = 16384 >> 8) may still lead to a legal length, so the result is NeedMore. A high
// byte of 0x41 cannot, so the result is already NotTls.
TEST(TlsClientHello, ProbeOfTheFirstBytes) {
  struct {
    TBytes Bytes;
    TTlsStart Kind;
    size_t Size;
  } cases[] = {
      {{}, TTlsStart::NeedMore, 0},
      {{22}, TTlsStart::NeedMore, 0},
      {{22, 3}, TTlsStart::NeedMore, 0},
      {{22, 3, 1, 0x40}, TTlsStart::NeedMore, 0},
      {{22, 3, 1, 0x41}, TTlsStart::NotTls, 0},
      {{22, 3, 1, 0x02, 0x00}, TTlsStart::Handshake, 517},
      {{22, 3, 3, 0x40, 0x00}, TTlsStart::Handshake, 16389},
      {{22, 3, 1, 0x40, 0x01}, TTlsStart::NotTls, 0},
      {{22, 3, 1, 0, 0}, TTlsStart::NotTls, 0},
      {{22, 2, 0, 0, 5}, TTlsStart::NotTls, 0},
      {{23, 3, 3, 0, 5}, TTlsStart::NotTls, 0},
      {Text("GET / HTTP/1.1"), TTlsStart::NotTls, 0},
      {Text("\x16"), TTlsStart::NeedMore, 0},
  };
  for (const auto& c : cases) {
    const TTlsRecordProbe got = ProbeTlsRecord(c.Bytes);
    EXPECT_EQ(got.Kind, c.Kind) << ::testing::PrintToString(c.Bytes);
    EXPECT_EQ(got.RecordSize, c.Size) << ::testing::PrintToString(c.Bytes);
  }
}

// Whatever point a connection's first bytes are cut at, there is no name until the
// whole record is there; the record and the bare message say Incomplete, not Malformed,
// while more may come.
TEST(TlsClientHello, EveryPrefixGivesNoNameUntilComplete) {
  // Several extensions give the prefixes cut points inside every kind of field: lengths, GREASE,
  // key share and padding.
  const THello record = Record(ClientHelloMessage(
      {Grease(4), ServerName("prefix.example"), SupportedVersions(), KeyShare(64), Padding(40)}));
  // n runs over every proper prefix. Below 5 bytes the probe says NeedMore. From 5 bytes on, the
  // record is shorter than its RecordSize. For the bare message, an empty span fails the type
  // read, and a longer prefix cannot Take the announced handshake length, so both paths give
  // Incomplete.
  for (size_t n = 0; n < record.Bytes.size(); ++n) {
    const std::span<const uint8_t> prefix(record.Bytes.data(), n);
    EXPECT_EQ(ParseTlsClientHelloRecord(prefix).Result, THelloResult::Incomplete) << n;
    if (n >= kTlsRecordHeader) {
      EXPECT_EQ(ParseClientHelloMessage(prefix.subspan(kTlsRecordHeader)).Result, THelloResult::Incomplete) << n;
    }
  }
  EXPECT_EQ(ParseTlsClientHelloRecord(record.Bytes).Name, "prefix.example");
}

// Each length field in turn is made larger or smaller than what it covers; no case may
// yield a name, and none may read outside the bytes (the sanitizers watch that).
TEST(TlsClientHello, LyingLengthsGiveNoName) {
  // server_name sits third, so a lie in an earlier extension's length shifts where the parser
  // looks for it.
  const THello record =
      Record(ClientHelloMessage({Grease(5), SupportedVersions(), ServerName("lie.example"), Padding(20)}));
  // The unaltered record must yield the name, so any non-Name result below comes from the one
  // altered field.
  ASSERT_EQ(ParseTlsClientHelloRecord(record.Bytes).Name, "lie.example");
  // Offsets are already moved by the 5-byte record header in Record, so they index record.Bytes
  // directly. The list covers record, handshake, session id, cipher suites, compression, the
  // extensions block, each extension, the server name list and the host name.
  for (const auto& [field, at] : record.Lengths) {
    const auto [offset, width] = at;
    size_t value = 0;
    // Reads the field big-endian, for example the 1-byte session id length 32.
    for (size_t i = 0; i < width; ++i) value = value << 8 | record.Bytes[offset + i];
    // The largest value the field can hold: 255 for width 1, 65535 for width 2, 16777215 for width
    // 3.
    const size_t max = (size_t{1} << (8 * width)) - 1;
    // For session id 32 the lies are 33, 31, 39, 255 and 0. For a zero field such as the empty
    // GREASE extension, value - 1 wraps above max and 0 equals value, so both are skipped.
    for (size_t lie : {value + 1, value - 1, value + 7, max, size_t{0}}) {
      if (lie == value || lie > max) continue;
      TBytes bytes = record.Bytes;
      // Writes the lie back big-endian over exactly the field's width.
      for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(lie >> (8 * (width - 1 - i)));
      const TClientHelloName got = ParseTlsClientHelloRecord(bytes);
      EXPECT_NE(got.Result, THelloResult::Name) << field << " = " << lie;
      EXPECT_TRUE(got.Name.empty()) << field << " = " << lie;
      // The result is discarded; the call only runs the message path over the same altered bytes.
      ParseClientHelloMessage(std::span(bytes).subspan(kTlsRecordHeader));
    }
  }
}

TEST(TlsClientHello, RandomBytesNeverCrash) {
  // A fixed seed makes every run see the same 2000 inputs.
  std::mt19937 random(12);
  for (int i = 0; i < 2000; ++i) {
    // Lengths from 0 to 599 bytes.
    TBytes bytes(random() % 600);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    if (i % 2 == 0 && bytes.size() >= 6) {
      // Half of them wear a believable record and handshake header.
      bytes[0] = 22, bytes[1] = 3, bytes[2] = 1, bytes[5] = 1;
      bytes[3] = static_cast<uint8_t>((bytes.size() - 5) >> 8);
      bytes[4] = static_cast<uint8_t>(bytes.size() - 5);
    }
    const TClientHelloName got = ParseTlsClientHelloRecord(bytes);
    // The one property checked: a Name result never comes with an empty name.
    if (got.Result == THelloResult::Name) {
      EXPECT_FALSE(got.Name.empty());
    }
    // Feeds the raw bytes as a bare message too, ignoring the result.
    ParseClientHelloMessage(bytes);
  }
}

}  // namespace
