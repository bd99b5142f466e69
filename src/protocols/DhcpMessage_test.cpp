// Tests for the DHCP request reader: a table of client messages built field by field
// (host name sources, addresses, refused and malformed messages), then every prefix
// and changed byte of a full request.
#include "protocols/DhcpMessage.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// The defaults describe a valid Ethernet request with the cookie; each case changes only the
// fields it tests.
struct TFixed {
  uint8_t Op = 1, Htype = 1, Hlen = 6;
  std::array<uint8_t, 4> Ciaddr{};
  std::array<uint8_t, 6> Chaddr{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  bool Cookie = true;
};

TBytes Option(uint8_t code, const TBytes& data) {
  TBytes o{code, static_cast<uint8_t>(data.size())};
  o.insert(o.end(), data.begin(), data.end());
  return o;
}
TBytes Text(std::string_view s) { return TBytes(s.begin(), s.end()); }
// The three leading bytes are the flags and two zero rcode bytes, which FqdnName skips.
TBytes Fqdn(uint8_t flags, const TBytes& name) {
  TBytes d{flags, 0, 0};
  d.insert(d.end(), name.begin(), name.end());
  return Option(81, d);
}
// Each label gets its length byte. With full set, a closing zero byte is added; without it, the
// name ends at the end of the option, as a partial name.
TBytes Wire(std::initializer_list<std::string_view> labels, bool full = true) {
  TBytes out;
  for (std::string_view l : labels) {
    out.push_back(static_cast<uint8_t>(l.size()));
    out.insert(out.end(), l.begin(), l.end());
  }
  if (full) out.push_back(0);
  return out;
}

TBytes Message(const std::vector<TBytes>& options, const TFixed& f = {}, bool end = true) {
  // 236 zero bytes make the fixed BOOTP part that comes before the cookie.
  TBytes m(236, 0);
  m[0] = f.Op, m[1] = f.Htype, m[2] = f.Hlen;
  m[4] = 0xCA, m[5] = 0xFE;  // xid
  std::copy(f.Ciaddr.begin(), f.Ciaddr.end(), m.begin() + 12);
  std::copy(f.Chaddr.begin(), f.Chaddr.end(), m.begin() + 28);
  // A name in the file field, which only option 52 would make count.
  const std::string_view file = "\x0c\x05wrong";
  std::copy(file.begin(), file.end(), m.begin() + 108);
  if (f.Cookie) {
    m.insert(m.end(), {99, 130, 83, 99});
  } else {
    // Only the last cookie byte differs: 98 instead of 99.
    m.insert(m.end(), {99, 130, 83, 98});
  }
  for (const TBytes& o : options) m.insert(m.end(), o.begin(), o.end());
  // Without the end option, the walk has to stop at the end of the bytes.
  if (end) m.push_back(255);
  return m;
}

const TBytes kDiscover = Option(53, {1});
const TBytes kRequested = Option(50, {192, 168, 1, 23});

// Result says whether a request is expected at all, and the other fields are checked only then. An
// empty Address or Name means none is expected; Hardware says whether chaddr should be read.
struct DhcpCase {
  const char* What;
  TBytes Bytes;
  bool Result;
  uint8_t Type = 0;
  std::string Address{};
  std::string Name{};
  bool Hardware = true;
};

std::vector<DhcpCase> Cases() {
  TFixed renewing;
  renewing.Ciaddr = {10, 0, 0, 7};
  TFixed infiniband;
  // htype 32 with hlen 0 fails the Ethernet test, so chaddr is not read.
  infiniband.Htype = 32, infiniband.Hlen = 0;
  TFixed tokenRing;
  // hlen stays 6, so the htype alone keeps chaddr out.
  tokenRing.Htype = 6;
  TFixed reply;
  reply.Op = 2;
  TFixed noCookie;
  noCookie.Cookie = false;
  TBytes cutOption = Message({kDiscover, Option(12, Text("ws-anna"))}, {}, false);
  // The message ends with 12, 7, "ws-anna" and no end option. Index size - 8 is that length byte,
  // and 40 asks for more than the 7 bytes that are left.
  cutOption[cutOption.size() - 8] = 40;  // host name length past the end
  TBytes short239 = Message({}, {}, false);
  // One byte short of 240, so the last cookie byte is missing.
  short239.resize(239);
  // Option order does not decide which name wins: in "host name before FQDN", option 81 comes
  // first, yet option 12 is taken. Flags 0x05 still carry the E bit 0x04.
  return {
      {"discover with host name and requested address", Message({kDiscover, Option(12, Text("ws-anna")), kRequested}),
       true, 1, "192.168.1.23", "ws-anna"},
      {"request with a full FQDN in wire format",
       Message({Option(53, {3}), kRequested, Fqdn(0x05, Wire({"ws-bob", "corp", "example"}))}), true, 3,
       "192.168.1.23", "ws-bob.corp.example"},
      {"FQDN: partial name in wire format", Message({kDiscover, Fqdn(0x04, Wire({"ws-bob"}, false))}), true, 1, "",
       "ws-bob"},
      {"FQDN: ASCII name", Message({kDiscover, Fqdn(0x00, Text("WS-Carl.example."))}), true, 1, "",
       "WS-Carl.example."},
      {"host name before FQDN", Message({kDiscover, Fqdn(0x04, Wire({"fqdn"})), Option(12, Text("short"))}), true, 1, "",
       "short"},
      {"host name with trailing NULs", Message({Option(12, Text(std::string_view("ws-dora\0\0", 9)))}), true, 0, "",
       "ws-dora"},
      {"host name with a control byte falls back to FQDN",
       Message({Option(12, Text("ws\x01x")), Fqdn(0x04, Wire({"ws-eve", "example"}))}), true, 0, "", "ws-eve.example"},
      {"host name with a space, no FQDN", Message({Option(12, Text("ws eve"))}), true, 0, "", ""},
      {"host name with a high byte", Message({Option(12, Text("caf\xC3\xA9"))}), true, 0, "", ""},
      {"empty host name", Message({Option(12, {})}), true, 0, "", ""},
      {"first host name counts", Message({Option(12, Text("one")), Option(12, Text("two"))}), true, 0, "", "one"},
      {"FQDN with a compression pointer", Message({Fqdn(0x04, TBytes{2, 'w', 's', 0xC0, 0x0C})}), true, 0, "", ""},
      {"FQDN label past its option", Message({Fqdn(0x04, TBytes{9, 'w', 's'})}), true, 0, "", ""},
      {"FQDN with a dot inside a label", Message({Fqdn(0x04, Wire({"ws.x", "example"}))}), true, 0, "", ""},
      {"FQDN shorter than its flags", Message({Option(81, {0x04, 0})}), true, 0, "", ""},
      {"FQDN with an empty name", Message({Fqdn(0x04, {})}), true, 0, "", ""},
      {"ciaddr when no requested address", Message({Option(53, {3})}, renewing), true, 3, "10.0.0.7", ""},
      {"requested address before ciaddr", Message({kRequested}, renewing), true, 0, "192.168.1.23", ""},
      {"requested address of the wrong length", Message({Option(50, {1, 2, 3})}, renewing), true, 0, "10.0.0.7", ""},
      {"message type of the wrong length", Message({Option(53, {1, 1})}), true, 0, "", ""},
      {"pads between options", Message({{0, 0, 0}, kDiscover, {0}, Option(12, Text("ws-pad"))}), true, 1, "", "ws-pad"},
      {"no end option", Message({kDiscover, Option(12, Text("ws-open"))}, {}, false), true, 1, "", "ws-open"},
      {"options after the end are not read", Message({kDiscover, {255}, Option(12, Text("after"))}), true, 1, "", ""},
      {"an option past the end ends the walk", cutOption, true, 1, "", ""},
      {"option length byte missing", Message({kDiscover, {12}}, {}, false), true, 1, "", ""},
      {"no hardware address for InfiniBand", Message({kDiscover}, infiniband), true, 1, "", "", false},
      {"no hardware address for htype 6", Message({kDiscover}, tokenRing), true, 1, "", "", false},
      {"plain cookie and no options", Message({}, {}, false), true, 0, "", ""},
      {"a reply", Message({kDiscover}, reply), false},
      {"wrong magic cookie", Message({kDiscover}, noCookie), false},
      {"shorter than the fixed part", short239, false},
      {"empty", {}, false},
  };
}

TEST(DhcpMessage, TableOfRequests) {
  for (const DhcpCase& c : Cases()) {
    SCOPED_TRACE(c.What);
    const auto got = ParseDhcpRequest(c.Bytes);
    ASSERT_EQ(got.has_value(), c.Result);
    if (!got) continue;
    EXPECT_EQ(got->MessageType, c.Type);
    // An absent address is compared as "".
    EXPECT_EQ(got->RequestedAddress ? AddressText(*got->RequestedAddress) : "", c.Address);
    EXPECT_EQ(got->HostName, c.Name);
    ASSERT_EQ(got->HardwareAddress.has_value(), c.Hardware);
    if (c.Hardware) {
      EXPECT_EQ(*got->HardwareAddress, (std::array<uint8_t, 6>{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
    }
  }
}

TEST(DhcpMessage, EveryPrefixAndChangedByte) {
  const TBytes full =
      Message({kDiscover, Option(12, Text("ws-anna")), kRequested, Fqdn(0x04, Wire({"ws-anna", "example"}))});
  // With both sources present, option 12 wins; this is the baseline for the cuts below.
  ASSERT_EQ(ParseDhcpRequest(full)->HostName, "ws-anna");
  for (size_t n = 0; n < full.size(); ++n) {
    const auto cut = ParseDhcpRequest(std::span(full.data(), n));
    // Below 240 bytes the cookie is incomplete and nothing is returned. From 240 bytes on, every
    // prefix parses, even when an option is cut.
    EXPECT_EQ(cut.has_value(), n >= 240) << n;
    // A cut option is never half taken.
    if (cut && !cut->HostName.empty()) {
      // A cut option is not taken, so a name appears only whole.
      EXPECT_EQ(cut->HostName, "ws-anna") << n;
    }
  }
  // The fixed seed makes the changed bytes the same on every run.
  std::mt19937 random(7);
  // Starting at byte 236, the cookie and every option byte are each set to eight random values in
  // turn.
  for (size_t i = 236; i < full.size(); ++i) {
    for (int k = 0; k < 8; ++k) {
      TBytes changed = full;
      changed[i] = static_cast<uint8_t>(random());
      if (const auto got = ParseDhcpRequest(changed)) {
        // Whatever the bytes, a returned name holds only printable ASCII without space.
        for (char c : got->HostName) EXPECT_TRUE(c > 0x20 && c < 0x7F) << i;
      }
    }
  }
}

}  // namespace
