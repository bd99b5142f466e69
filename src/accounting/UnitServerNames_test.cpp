// Server names from a connection's first bytes, on records directly: TLS hellos in one
// or more segments, in any order and repeated, and what must give no name; QUIC hellos
// in one or two Initial datagrams.
#include "accounting/UnitServerNames.h"

#include <gtest/gtest.h>

#include "protocols/TestHello.h"
#include "protocols/TestQuic.h"

namespace {

using testhello::TBytes;

ConnectionPtr NewRecord() {
  platform::ManualClock clock;
  return MakeConnection(TIpAddress::FromV4(0xC0A8010A), TIpAddress::FromV4(0xCB007105), 40000, 443, clock);
}

// A hello large enough to need three segments, as with post-quantum key shares.
TBytes BigHello(const char* name) {
  using namespace testhello;
  return Record(ClientHelloMessage({Grease(0xA), SupportedVersions(), KeyShare(1216), Padding(300), ServerName(name),
                                    Grease(0x3, 1)}))
      .Bytes;
}

struct Segment {
  size_t from, to;  // byte range of the stream
};

TEST(ServerNames, TlsHelloGatheredFromSegmentsInAnyOrder) {
  const TBytes stream = BigHello("www.example.com");
  ASSERT_GT(stream.size(), 1500u);
  const size_t n = stream.size(), a = 600, b = 1200;
  struct Case {
    const char* what;
    bool syn;  // the client's SYN was seen
    std::vector<Segment> segments;
    const char* name;  // nullptr: none
    bool done;         // the attempt is over (buffer freed)
  };
  const std::vector<Case> cases = {
      {"one segment", true, {{0, n}}, "www.example.com", true},
      {"one segment, no SYN seen", false, {{0, n}}, "www.example.com", true},
      {"two segments", true, {{0, b}, {b, n}}, "www.example.com", true},
      {"three segments", true, {{0, a}, {a, b}, {b, n}}, "www.example.com", true},
      {"three segments, no SYN seen", false, {{0, a}, {a, b}, {b, n}}, "www.example.com", true},
      {"second before first", true, {{a, b}, {0, a}, {b, n}}, "www.example.com", true},
      {"last first", true, {{b, n}, {a, b}, {0, a}}, "www.example.com", true},
      {"retransmitted", true, {{0, a}, {0, a}, {a, b}, {a, b}, {b, n}}, "www.example.com", true},
      {"overlapping resend", true, {{0, a}, {300, b}, {b - 10, n}}, "www.example.com", true},
      {"tiny first piece", true, {{0, 3}, {3, n}}, "www.example.com", true},
      {"cut off: the end never comes", true, {{0, a}, {a, b}}, nullptr, false},
      // Without the SYN the first segment seen is taken for the start.
      {"no SYN seen, second before first", false, {{a, b}, {0, a}, {b, n}}, nullptr, true},
  };
  for (const Case& c : cases) {
    ConnectionPtr rec = NewRecord();
    const uint32_t isn = 0xFFFFFF00u;  // sequence numbers wrap inside the hello
    if (c.syn) NoteClientSyn(*rec, isn - 1);
    for (const Segment& s : c.segments)
      GatherTlsHello(*rec, isn + static_cast<uint32_t>(s.from),
                     std::span<const uint8_t>(stream.data() + s.from, s.to - s.from));
    EXPECT_EQ(rec->HostName.has_value(), c.name != nullptr) << c.what;
    if (c.name) {
      EXPECT_EQ(rec->HostName.value_or(""), c.name) << c.what;
      EXPECT_EQ(rec->Protocol, 443) << c.what;
      EXPECT_FALSE(rec->Resource) << c.what;
    }
    EXPECT_EQ(rec->NameWork == nwDone, c.done) << c.what;
    EXPECT_EQ(rec->FirstBytes == nullptr, c.done) << c.what;
  }
}

TEST(ServerNames, WhatIsNotAWellFormedHelloGivesNoName) {
  using namespace testhello;
  TBytes lying = Record(ClientHelloMessage({ServerName("a.example")})).Bytes;
  lying[lying.size() - 11] = 0xFF;  // the host name's length runs past the end
  TBytes noName = Record(ClientHelloMessage({Grease(0x1), Padding(10)})).Bytes;
  TBytes http = Text("GET / HTTP/1.1\r\nHost: www.example.com\r\n\r\n");
  TBytes serverHello = Record(ClientHelloMessage({ServerName("a.example")})).Bytes;
  serverHello[5] = 2;
  const std::vector<std::pair<const char*, TBytes>> cases = {
      {"lying length", lying}, {"no server name", noName}, {"HTTP on 443", http}, {"not a client hello", serverHello}};
  for (const auto& [what, bytes] : cases) {
    // Also in two segments, the second first.
    {
      ConnectionPtr rec = NewRecord();
      NoteClientSyn(*rec, 0);
      const size_t half = bytes.size() / 2;
      GatherTlsHello(*rec, 1 + static_cast<uint32_t>(half), std::span<const uint8_t>(bytes).subspan(half));
      EXPECT_TRUE(rec->FirstBytes) << what;
      GatherTlsHello(*rec, 1, std::span<const uint8_t>(bytes).first(half));
      EXPECT_FALSE(rec->HostName) << what;
      EXPECT_EQ(rec->NameWork, nwDone) << what;
      EXPECT_FALSE(rec->FirstBytes) << what;
    }
    ConnectionPtr rec = NewRecord();
    NoteClientSyn(*rec, 0);
    GatherTlsHello(*rec, 1, bytes);
    EXPECT_FALSE(rec->HostName) << what;
    EXPECT_EQ(rec->NameWork, nwDone) << what;
    EXPECT_FALSE(rec->FirstBytes) << what;
  }
}

TEST(ServerNames, QuicHelloInOneOrTwoInitials) {
  using namespace testquic;
  const TBytes message = testhello::ClientHelloMessage(
                             {testhello::SupportedVersions(), testhello::KeyShare(1216), testhello::ServerName("quic.example")})
                             .Bytes;
  const size_t half = message.size() / 2;
  auto initial = [&](size_t from, size_t to, uint32_t pn) {
    TPacket p;
    p.PacketNumber = pn;
    p.Frames = CryptoFrame(from, TBytes(message.begin() + from, message.begin() + to));
    p.PadTo = 1200;
    return Seal(p);
  };
  {
    ConnectionPtr rec = NewRecord();
    const TBytes whole = initial(0, message.size(), 0);
    EXPECT_TRUE(ReadQuicInitial(*rec, whole));
    EXPECT_EQ(rec->HostName.value_or(""), "quic.example");
    EXPECT_EQ(rec->NameWork, nwDone);
  }
  {
    ConnectionPtr rec = NewRecord();
    EXPECT_TRUE(ReadQuicInitial(*rec, initial(half, message.size(), 1)));  // second half first
    EXPECT_FALSE(rec->HostName);
    EXPECT_EQ(rec->NameWork, nwGathering);
    EXPECT_TRUE(ReadQuicInitial(*rec, initial(0, half, 0)));
    EXPECT_EQ(rec->HostName.value_or(""), "quic.example");
    EXPECT_FALSE(rec->FirstBytes);
  }
  {
    // Two Initials that still leave a gap: given up after the second.
    ConnectionPtr rec = NewRecord();
    EXPECT_TRUE(ReadQuicInitial(*rec, initial(0, 100, 0)));
    EXPECT_TRUE(ReadQuicInitial(*rec, initial(200, 300, 1)));
    EXPECT_FALSE(rec->HostName);
    EXPECT_EQ(rec->NameWork, nwDone);
    EXPECT_FALSE(ReadQuicInitial(*rec, initial(100, message.size(), 2)));
  }
  {
    ConnectionPtr rec = NewRecord();
    const TBytes junk(1200, 0xC3);
    EXPECT_FALSE(ReadQuicInitial(*rec, junk));
    EXPECT_EQ(rec->NameWork, nwNone);
  }
}

}  // namespace
