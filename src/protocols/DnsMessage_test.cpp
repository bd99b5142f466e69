// Tests for the DNS answer reader: a table of responses built record by record (CNAME
// chains, AAAA, compression, refused and malformed messages), then every prefix and
// every changed byte of a chained answer.
#include "protocols/DnsMessage.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

namespace {

using TBytes = std::vector<uint8_t>;

// Takes the left side by value and appends the right to it, so the builders below can chain pieces
// with + without touching their arguments.
TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Big-endian, as on the wire: U16(0x1234) gives {0x12, 0x34}, and U32 puts its high half first.
TBytes U16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
TBytes U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)) + U16(static_cast<uint16_t>(v)); }

// Bit 15 is QR, bits 11 to 14 (the opcode) are 0, bits 8 and 7 are RD and RA, and the low four
// bits (the rcode) are 0. Cases OR an rcode or other flags into it.
constexpr uint16_t kResponse = 0x8180;  // QR, RD, RA, rcode 0

// ID, flags, QDCOUNT and ANCOUNT, then U32(0) for the authority and additional counts, making the
// 12-byte header.
TBytes Header(uint16_t flags, uint16_t qd, uint16_t an) { return U16(0x1234) + U16(flags) + U16(qd) + U16(an) + U32(0); }

// Labels of a dotted name; with pointer, the name ends in that compression pointer
// instead of the root.
TBytes Name(std::string_view dotted, int pointer = -1) {
  // Each label becomes its length byte followed by its bytes. An empty dotted name yields no
  // labels, only the ending.
  TBytes out;
  while (!dotted.empty()) {
    const size_t dot = dotted.find('.');
    const std::string_view label = dotted.substr(0, dot);
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  // A pointer is 0xC0 ORed with the offset's high bits, then its low byte: Name("cdn", 16) gives
  // {3, 'c', 'd', 'n', 0xC0, 0x10}.
  if (pointer >= 0) return out + TBytes{static_cast<uint8_t>(0xC0 | pointer >> 8), static_cast<uint8_t>(pointer)};
  return out + TBytes{0};
}
// A name made only of a pointer: Ptr(12) is the two bytes {0xC0, 0x0C}.
TBytes Ptr(int offset) { return Name("", offset); }

// QTYPE defaults to A, and QCLASS is 1 (IN).
TBytes Question(const TBytes& name, uint16_t type = 1) { return name + U16(type) + U16(1); }
// RDLENGTH is taken from data.size(), so a case that wants a lying length must patch the built
// bytes afterwards. A class other than 1 makes the parser skip the record.
TBytes Rr(const TBytes& owner, uint16_t type, uint32_t ttl, const TBytes& data, uint16_t klass = 1) {
  return owner + U16(type) + U16(klass) + U32(ttl) + U16(static_cast<uint16_t>(data.size())) + data;
}
// Keeps the bytes from index 12 on, the four an A record's data holds. The parser accepts A data
// only at length 4.
TBytes A(std::string_view text) {
  const auto a = ParseAddressText(text);
  return TBytes(a->Bytes.begin() + 12, a->Bytes.end());
}
// All the address bytes, the 16 an AAAA record must hold.
TBytes Aaaa(std::string_view text) {
  const auto a = ParseAddressText(text);
  return TBytes(a->Bytes.begin(), a->Bytes.end());
}
// A CNAME's data is just the target's wire name, so the target may itself end in a pointer.
TBytes Cname(const TBytes& target) { return target; }

// The header is 12 bytes, so Ptr(kQname) points at the question's name. kQname + 4 skips the
// length byte and "www" and lands on the label "example", so a pointer there means "example.com".
constexpr int kQname = 12;  // where the question's name starts

// A response for www.example.com: question, then the given answers.
TBytes Response(const std::vector<TBytes>& answers, uint16_t flags = kResponse, std::string_view qname = "www.example.com") {
  // The answers follow the question directly, so offsets computed from the header and question
  // stay valid in every case.
  TBytes m = Header(flags, 1, static_cast<uint16_t>(answers.size())) + Question(Name(qname));
  for (const TBytes& a : answers) m = m + a;
  return m;
}

// Result is whether a value comes back. Name, Rcode and the (address text, TTL) pairs in order are
// checked only when it does.
struct DnsCase {
  const char* What;
  TBytes Message;
  bool Result;
  std::string Name;
  std::vector<std::pair<std::string, uint32_t>> Addresses;
  uint8_t Rcode = 0;
};

// Builds count labels of size 'a's. Labels(4, 62) + ".a" is 4 × 63 + 2 + 1 = 255 bytes on the
// wire, just allowed. Labels(4, 63) is 4 × 64 + 1 = 257 bytes and is refused.
std::string Labels(int count, int size) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "." : "") + std::string(static_cast<size_t>(size), 'a');
  return s;
}

std::vector<DnsCase> Cases() {
  std::vector<TBytes> longChain, chain16;
  // The i-th CNAME goes from the question's name (i = 0) or c<i>.example to c<i+1>.example. The
  // full chain has 20 links, and chain16 keeps the first 16, ending at c16.example. The parser
  // follows at most 16 links, so c16's A is reached, but c20's is not.
  for (int i = 0; i < 20; ++i) {
    const std::string from = i == 0 ? "www.example.com" : "c" + std::to_string(i) + ".example";
    longChain.push_back(Rr(Name(from), 5, 60, Cname(Name("c" + std::to_string(i + 1) + ".example"))));
    if (i < 16) chain16.push_back(longChain.back());
  }
  longChain.push_back(Rr(Name("c20.example"), 1, 60, A("10.0.0.20")));
  chain16.push_back(Rr(Name("c16.example"), 1, 60, A("10.0.0.16")));

  const TBytes simple = Response({Rr(Ptr(kQname), 1, 300, A("93.184.216.34"))});
  // Dropping 3 bytes leaves the second record with 1 of its 4 data bytes. Take fails and the
  // section ends after the first record.
  TBytes truncated = Response({Rr(Ptr(kQname), 1, 300, A("10.0.0.1")), Rr(Ptr(kQname), 1, 300, A("10.0.0.2"))});
  truncated.resize(truncated.size() - 3);
  TBytes hugeCount = simple;
  // Bytes 6 and 7 are ANCOUNT, now 65535. The parser stops at the first record it cannot read.
  hugeCount[6] = hugeCount[7] = 0xFF;
  // The second question is read and stepped over. Only the first one's name is kept, and the
  // answer still points at offset 12.
  TBytes twoQuestions = Header(kResponse, 2, 1) + Question(Name("www.example.com")) + Question(Name("other.example")) +
                        Rr(Ptr(kQname), 1, 30, A("10.1.1.1"));
  // The CNAME's target is "cdn" + a pointer to "example.com" inside the question.
  const TBytes compressedTarget = Response(
      {Rr(Ptr(kQname), 5, 100, Cname(Name("cdn", kQname + 4))), Rr(Name("cdn", kQname + 4), 1, 50, A("10.2.2.2"))});
  // The second record says it holds 16 bytes; 4 follow.
  TBytes rdlengthPastEnd =
      Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.12")), Rr(Ptr(kQname), 1, 60, A("10.0.0.99"))});
  // The last 4 bytes are the second record's data, and the two before them are its RDLENGTH. Byte
  // size - 5 is that length's low byte.
  rdlengthPastEnd[rdlengthPastEnd.size() - 5] = 16;
  const size_t firstAnswer = 12 + Name("www.example.com").size() + 4;

  return {
      {"one A record", simple, true, "www.example.com", {{"93.184.216.34", 300}}},
      {"question in capitals, owner spelled out",
       Response({Rr(Name("www.example.com"), 1, 300, A("10.0.0.1"))}, kResponse, "WWW.Example.COM"), true,
       "www.example.com", {{"10.0.0.1", 300}}},
      {"AAAA", Response({Rr(Ptr(kQname), 28, 120, Aaaa("2001:db8::1"))}), true, "www.example.com",
       {{"2001:db8::1", 120}}},
      {"A and AAAA", Response({Rr(Ptr(kQname), 1, 10, A("10.0.0.1")), Rr(Ptr(kQname), 28, 20, Aaaa("2001:db8::2"))}),
       true, "www.example.com", {{"10.0.0.1", 10}, {"2001:db8::2", 20}}},
      {"CNAME chain: the smallest TTL on the way",
       Response({Rr(Ptr(kQname), 5, 60, Cname(Name("cdn.example.net"))),
                 Rr(Name("cdn.example.net"), 5, 3600, Cname(Name("edge.cdn.example"))),
                 Rr(Name("edge.cdn.example"), 1, 20, A("1.2.3.4")), Rr(Name("edge.cdn.example"), 1, 600, A("1.2.3.5"))}),
       true, "www.example.com", {{"1.2.3.4", 20}, {"1.2.3.5", 60}}},
      {"CNAME chain with the records in reverse order",
       Response({Rr(Name("edge.example"), 28, 40, Aaaa("2001:db8::e")), Rr(Name("mid.example"), 5, 50, Cname(Name("edge.example"))),
                 Rr(Ptr(kQname), 5, 500, Cname(Name("mid.example")))}),
       true, "www.example.com", {{"2001:db8::e", 40}}},
      {"CNAME target compressed into the question", compressedTarget, true, "www.example.com", {{"10.2.2.2", 50}}},
      {"an address for another name is not taken",
       Response({Rr(Name("other.example"), 1, 60, A("9.9.9.9")), Rr(Ptr(kQname), 1, 60, A("10.0.0.3"))}), true,
       "www.example.com", {{"10.0.0.3", 60}}},
      {"CNAME loop", Response({Rr(Ptr(kQname), 5, 60, Cname(Name("b.example"))), Rr(Name("b.example"), 5, 60, Cname(Ptr(kQname))),
                               Rr(Name("b.example"), 1, 60, A("10.0.0.4"))}),
       true, "www.example.com", {{"10.0.0.4", 60}}},
      {"chain of 16 CNAMEs", Response(chain16), true, "www.example.com", {{"10.0.0.16", 60}}},
      {"chain of 20 CNAMEs is cut", Response(longChain), true, "www.example.com", {}},
      {"the same address twice", Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.5")), Rr(Ptr(kQname), 1, 90, A("10.0.0.5"))}),
       true, "www.example.com", {{"10.0.0.5", 60}}},
      {"TTL with the top bit set", Response({Rr(Ptr(kQname), 1, 0x80000001u, A("10.0.0.6"))}), true, "www.example.com",
       {{"10.0.0.6", 0}}},
      {"A of the wrong length is skipped",
       Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.7") + TBytes{0}), Rr(Ptr(kQname), 1, 60, A("10.0.0.8"))}), true,
       "www.example.com", {{"10.0.0.8", 60}}},
      {"class CH is skipped", Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.9"), 3)}), true, "www.example.com", {}},
      {"two questions", twoQuestions, true, "www.example.com", {{"10.1.1.1", 30}}},
      {"truncated: the complete record counts", truncated, true, "www.example.com", {{"10.0.0.1", 300}}},
      {"answer count far beyond the records", hugeCount, true, "www.example.com", {{"93.184.216.34", 300}}},
      {"TC bit set", Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.10"))}, kResponse | 0x0200), true, "www.example.com",
       {{"10.0.0.10", 60}}},
      {"NXDOMAIN", Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.11"))}, kResponse | 3), true, "www.example.com", {}, 3},
      {"SERVFAIL", Response({}, kResponse | 2), true, "www.example.com", {}, 2},
      {"no answers", Response({}), true, "www.example.com", {}},
      {"rdlength past the end", rdlengthPastEnd, true, "www.example.com", {{"10.0.0.12", 60}}},
      {"forward pointer in an answer ends the section",
       Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.13")), Rr(Ptr(500), 1, 60, A("10.0.0.14"))}), true, "www.example.com",
       {{"10.0.0.13", 60}}},
      {"pointer to itself in an answer",
       Response({Rr(Ptr(static_cast<int>(firstAnswer)), 1, 60, A("10.0.0.15"))}), true, "www.example.com", {}},
      {"pointer back to the start of its own name (a loop)",
       Response({Rr(Name("x", static_cast<int>(firstAnswer)), 1, 60, A("10.0.0.16"))}), true, "www.example.com", {}},
      {"CNAME target running past its record", Response({Rr(Ptr(kQname), 5, 60, TBytes{3, 'c', 'd'}),
                                                         Rr(Name("cd"), 1, 60, A("10.0.0.17"))}),
       true, "www.example.com", {}},
      {"a query, not a response", Response({Rr(Ptr(kQname), 1, 60, A("10.0.0.1"))}, 0x0100), false, "", {}},
      {"opcode STATUS", Response({}, kResponse | 0x1000), false, "", {}},
      {"no question", Header(kResponse, 0, 1) + Rr(Name("www.example.com"), 1, 60, A("10.0.0.1")), false, "", {}},
      {"question name points to itself", Header(kResponse, 1, 0) + Ptr(kQname) + U16(1) + U16(1), false, "", {}},
      {"question name points forward", Header(kResponse, 1, 0) + Ptr(kQname + 6) + U16(1) + U16(1) + Name("x"), false, "", {}},
      {"question label past the end", Header(kResponse, 1, 0) + TBytes{10, 'a', 'b'}, false, "", {}},
      {"question without type and class", Header(kResponse, 1, 0) + Name("a.example"), false, "", {}},
      {"question name of 255 bytes", Response({}, kResponse, Labels(4, 62) + ".a"), true, Labels(4, 62) + ".a", {}},
      {"question name over 255 bytes", Response({}, kResponse, Labels(4, 63)), false, "", {}},
      {"extended label type", Header(kResponse, 1, 0) + TBytes{0x41, 0, 0} + U16(1) + U16(1), false, "", {}},
      {"root question", Response({}, kResponse, ""), false, "", {}},
      {"question with a space", Response({}, kResponse, "a b.example"), false, "", {}},
      {"question with a control byte", Response({}, kResponse, "a\x07.example"), false, "", {}},
      {"question with a dot inside a label",
       Header(kResponse, 1, 0) + TBytes{3, 'a', '.', 'b', 7} + Name("example") + U16(1) + U16(1), false, "", {}},
      {"header cut short", TBytes{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0}, false, "", {}},
      {"empty", {}, false, "", {}},
  };
}

TEST(DnsMessage, TableOfResponses) {
  const auto cases = Cases();
  for (const DnsCase& c : cases) {
    SCOPED_TRACE(c.What);
    const auto got = ParseDnsResponse(c.Message);
    // ASSERT returns from the whole test, so a case whose presence of a result differs ends the
    // run of later cases too.
    ASSERT_EQ(got.has_value(), c.Result);
    if (!got) continue;
    EXPECT_EQ(got->Name, c.Name);
    EXPECT_EQ(got->Rcode, c.Rcode);
    std::vector<std::pair<std::string, uint32_t>> addresses;
    // Addresses are compared as text with their TTLs, in the parser's order.
    for (const TDnsAddress& a : got->Addresses) addresses.push_back({AddressText(a.Address), a.Ttl});
    EXPECT_EQ(addresses, c.Addresses);
  }
}

// Cutting a chained answer anywhere or changing any byte never crashes, and a cut
// message never gives an address the whole message does not.
TEST(DnsMessage, EveryPrefixAndChangedByte) {
  // The CNAME target is "cdn" plus a pointer to example.com in the question. The A and AAAA owners
  // use the same form, so the whole message gives both addresses.
  const TBytes full = Response({Rr(Ptr(kQname), 5, 60, Cname(Name("cdn", kQname + 4))),
                                Rr(Name("cdn", kQname + 4), 1, 50, A("10.3.3.3")),
                                Rr(Name("cdn", kQname + 4), 28, 50, Aaaa("2001:db8::3"))});
  const auto whole = ParseDnsResponse(full);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->Addresses.size(), 2u);
  // Every prefix shorter than the message. A result from a cut message may have fewer addresses,
  // but no address the whole message lacks. Only the addresses are compared, not the TTLs.
  for (size_t n = 0; n < full.size(); ++n) {
    const auto cut = ParseDnsResponse(std::span(full.data(), n));
    if (!cut) continue;
    for (const TDnsAddress& a : cut->Addresses) {
      EXPECT_TRUE(std::any_of(whole->Addresses.begin(), whole->Addresses.end(),
                              [&](const TDnsAddress& w) { return w.Address == a.Address; }))
          << n;
    }
  }
  // The fixed seed makes each run change bytes the same way. Each position gets 8 random values,
  // and only finishing without a crash is checked; the result is ignored.
  std::mt19937 random(5);
  for (size_t i = 0; i < full.size(); ++i) {
    for (int k = 0; k < 8; ++k) {
      TBytes changed = full;
      changed[i] = static_cast<uint8_t>(random());
      ParseDnsResponse(changed);
    }
  }
}

}  // namespace
