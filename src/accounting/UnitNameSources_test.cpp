// The name tables on their own: DNS answer names with their life and bounds, workstation
// names from DHCP and reverse DNS, and putting a stream's first bytes back in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/UnitDnsAnswerNames.h"
#include "accounting/UnitFirstBytes.h"
#include "accounting/UnitWorkstationNames.h"

namespace {

TIpAddress A(const char* text) { return *ParseAddressText(text); }

TEST(DnsAnswerNames, AnAnswerNamesConnectionsThatStartWithinItsLife) {
  struct Case {
    const char* what;
    uint32_t ttl;
    int64_t startAfterMs;  // connection start relative to the answer
    bool named;
  };
  const Case cases[] = {
      {"at once", 300, 0, true},
      {"late in the ttl", 300, 299'000, true},
      {"after the ttl", 300, 300'000, false},
      {"shortly before the answer", 300, -5'000, true},
      {"ttl 0 still covers the next moment", 0, 9'000, true},
      {"ttl 0 not for long", 0, 10'000, false},
      {"a day-long ttl is held to an hour", 86400, 3'599'000, true},
      {"past the hour", 86400, 3'600'000, false},
  };
  for (const Case& c : cases) {
    TDnsAnswerNames names;
    const uint32_t answered = 0xFFFF0000u;  // the tick wraps in between
    names.Add(A("192.168.1.10"), A("203.0.113.5"), "www.example.com", c.ttl, answered);
    const uint32_t start = answered + static_cast<uint32_t>(c.startAfterMs);
    const uint32_t now = (c.startAfterMs < 0 ? answered : start) + 1000;
    auto name = names.Find(A("192.168.1.10"), A("203.0.113.5"), start, now);
    EXPECT_EQ(name.has_value(), c.named) << c.what;
    if (name) {
      EXPECT_EQ(*name, "www.example.com") << c.what;
    }
  }
}

TEST(DnsAnswerNames, KeyedByWorkstationAndAddressLatestAnswerWins) {
  TDnsAnswerNames names;
  names.Add(A("192.168.1.10"), A("203.0.113.5"), "a.example", 60, 1000);
  names.Add(A("192.168.1.11"), A("203.0.113.5"), "b.example", 60, 1000);
  names.Add(A("fd00::10"), A("2001:db8::5"), "six.example", 60, 1000);
  names.Add(A("192.168.1.10"), A("203.0.113.6"), "", 60, 1000);  // no name: ignored
  EXPECT_EQ(names.Find(A("192.168.1.10"), A("203.0.113.5"), 2000, 2000), "a.example");
  EXPECT_EQ(names.Find(A("192.168.1.11"), A("203.0.113.5"), 2000, 2000), "b.example");
  EXPECT_EQ(names.Find(A("fd00::10"), A("2001:db8::5"), 2000, 2000), "six.example");
  EXPECT_FALSE(names.Find(A("192.168.1.12"), A("203.0.113.5"), 2000, 2000));
  EXPECT_FALSE(names.Find(A("192.168.1.10"), A("203.0.113.6"), 2000, 2000));
  names.Add(A("192.168.1.10"), A("203.0.113.5"), "cdn.example", 60, 5000);
  EXPECT_EQ(names.Find(A("192.168.1.10"), A("203.0.113.5"), 6000, 6000), "cdn.example");
  EXPECT_EQ(names.Count(), 3u);
}

TEST(DnsAnswerNames, BoundedOldestGoFirstAndOldAnswersAreDropped) {
  TDnsAnswerNames names(3);
  for (uint32_t i = 0; i < 5; ++i)
    names.Add(A("192.168.1.10"), TIpAddress::FromV4(0xCB007100 + i), "h" + std::to_string(i), 60, 1000 + i);
  EXPECT_EQ(names.Count(), 3u);
  EXPECT_FALSE(names.Find(A("192.168.1.10"), A("203.0.113.1"), 1000, 1010));
  EXPECT_EQ(names.Find(A("192.168.1.10"), A("203.0.113.4"), 1000, 1010), "h4");
  // One pair answered again and again stays one entry and pushes nothing out.
  for (uint32_t i = 0; i < 1000; ++i) names.Add(A("192.168.1.10"), A("203.0.113.4"), "h4", 60, 2000 + i);
  EXPECT_EQ(names.Count(), 3u);
  EXPECT_EQ(names.Find(A("192.168.1.10"), A("203.0.113.2"), 1000, 3000), "h2");
  // Long after its life (and the time kept for open connections) an answer is gone.
  names.Find(A("192.168.1.10"), A("203.0.113.2"), 0, 3000 + 3 * 3600 * 1000);
  EXPECT_EQ(names.Count(), 0u);
}

TEST(WorkstationNames, DhcpNameFirstThenReverseThenNothing) {
  TWorkstationNames names;
  const TWorkstationNames::TMac mac{0x02, 0, 0, 0, 0, 0x10};
  const TWorkstationNames::TMac other{0x02, 0, 0, 0, 0, 0x11};
  EXPECT_FALSE(names.NameOf(A("192.168.1.10")));
  EXPECT_TRUE(names.WantsReverseLookup(A("192.168.1.10"), 0));

  names.NoteReverseName(A("192.168.1.10"), "pc10.lan", 1000);
  EXPECT_EQ(names.NameOf(A("192.168.1.10")), "pc10.lan");
  EXPECT_FALSE(names.WantsReverseLookup(A("192.168.1.10"), 1000 + 3599'999));
  EXPECT_TRUE(names.WantsReverseLookup(A("192.168.1.10"), 1000 + 3600'000));

  // DISCOVER names the client by its hardware address only; the REQUEST that follows
  // asks for the address without a name.
  names.NoteDhcpRequest(mac, std::nullopt, "alice-laptop");
  EXPECT_EQ(names.NameOf(A("192.168.1.10")), "pc10.lan");
  names.NoteDhcpRequest(mac, A("192.168.1.10"), "");
  EXPECT_EQ(names.NameOf(A("192.168.1.10")), "alice-laptop");
  EXPECT_FALSE(names.WantsReverseLookup(A("192.168.1.10"), 1000 + 7200'000));
  // A request without a name from an unknown client names nothing.
  names.NoteDhcpRequest(other, A("192.168.1.11"), "");
  EXPECT_FALSE(names.NameOf(A("192.168.1.11")));
  // The address passes to another client: its name follows.
  names.NoteDhcpRequest(other, A("192.168.1.10"), "bob-pc");
  EXPECT_EQ(names.NameOf(A("192.168.1.10")), "bob-pc");

  // No reverse entry: the lookup gives the address text; no name, not asked for an hour.
  names.NoteReverseName(A("fd00::20"), "fd00::20", 5000);
  EXPECT_FALSE(names.NameOf(A("fd00::20")));
  EXPECT_FALSE(names.WantsReverseLookup(A("fd00::20"), 6000));
}

TEST(WorkstationNames, TablesAreBounded) {
  TWorkstationNames names(2);
  for (uint32_t i = 1; i <= 4; ++i)
    names.NoteDhcpRequest(std::nullopt, TIpAddress::FromV4(0xC0A80100 + i), "pc" + std::to_string(i));
  EXPECT_FALSE(names.NameOf(A("192.168.1.1")));
  EXPECT_FALSE(names.NameOf(A("192.168.1.2")));
  EXPECT_EQ(names.NameOf(A("192.168.1.4")), "pc4");
}

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

TEST(FirstBytes, PiecesInAnyOrderGiveTheStreamFromItsStart) {
  const std::vector<uint8_t> stream = Bytes(3000);
  struct Piece {
    uint32_t at, len;
  };
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    size_t contiguous;  // after all pieces
  };
  const Case cases[] = {
      {"in order", {{0, 1000}, {1000, 1000}, {2000, 1000}}, 3000},
      {"second overtakes the first", {{1000, 1000}, {0, 1000}, {2000, 1000}}, 3000},
      {"three reversed", {{2000, 1000}, {1000, 1000}, {0, 1000}}, 3000},
      {"retransmitted", {{0, 1000}, {0, 1000}, {1000, 1000}, {1000, 1000}, {2000, 1000}}, 3000},
      {"overlapping resend", {{0, 1000}, {500, 1500}, {1800, 1200}}, 3000},
      {"a gap", {{0, 1000}, {2000, 1000}}, 1000},
  };
  for (const Case& c : cases) {
    const uint32_t isn = 0xFFFFFE00u;  // sequence numbers wrap inside the stream
    TFirstBytes gather(isn + c.pieces[0].at);
    for (const Piece& p : c.pieces) gather.Add(isn + p.at, stream.data() + p.at, p.len);
    auto got = gather.Contiguous();
    ASSERT_EQ(got.size(), c.contiguous) << c.what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin())) << c.what;
    EXPECT_EQ(gather.Start(), isn) << c.what;
  }
}

TEST(FirstBytes, LimitBoundsWhatIsHeld) {
  const std::vector<uint8_t> stream = Bytes(40000);
  TFirstBytes gather(100);
  gather.Add(100, stream.data(), 20000);
  EXPECT_EQ(gather.Contiguous().size(), TFirstBytes::kMaxBytes);
  gather.SetLimit(517);
  EXPECT_TRUE(gather.Complete());
  EXPECT_EQ(gather.Contiguous().size(), 517u);
  gather.SetLimit(100000);  // never past the most a record needs
  EXPECT_EQ(gather.Limit(), TFirstBytes::kMaxBytes);

  // A piece so far before the start that moving back would pass the limit keeps only
  // its tail that reaches the start.
  TFirstBytes late(50000);
  late.Add(50000, stream.data() + 50, 100);
  late.Add(50000 - 30000, stream.data(), 30050);
  EXPECT_EQ(late.Start(), 50000u);
  EXPECT_EQ(late.Contiguous().size(), 100u);

  // QUIC CRYPTO offsets: the start stays at 0, a far offset is out of bounds.
  TFirstBytes crypto(0, true);
  crypto.Add(0xFFFFFFF0u, stream.data(), 100);
  crypto.Add(600, stream.data() + 600, 400);
  EXPECT_EQ(crypto.Contiguous().size(), 0u);
  crypto.Add(0, stream.data(), 600);
  EXPECT_EQ(crypto.Contiguous().size(), 1000u);
  EXPECT_EQ(crypto.Start(), 0u);
}

}  // namespace
