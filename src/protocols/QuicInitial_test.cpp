// Tests for reading QUIC client Initials: the RFC's key and packet vectors, a table of
// datagrams the tests seal themselves (v1, v2, coalesced, cut, tampered), the frame
// walk and the reassembly of CRYPTO fragments from two datagrams.
#include "protocols/QuicInitial.h"

#include <gtest/gtest.h>

#include <random>

#include "protocols/TestHello.h"
#include "protocols/TestQuic.h"
#include "protocols/TlsClientHello.h"

using testhello::FromHex;
using namespace testquic;

namespace {

TBytes Hex(std::string_view hex) { return FromHex(hex); }

// Copies a key array into TBytes so it compares with Hex's result.
template <size_t N>
TBytes Bytes(const std::array<uint8_t, N>& a) {
  return TBytes(a.begin(), a.end());
}

// The server name a datagram's Initials carry, through reassembly and the bare
// handshake-message reader; "" for none.
std::string NameIn(std::initializer_list<std::span<const uint8_t>> datagrams) {
  std::vector<TQuicCryptoFragment> fragments;
  for (std::span<const uint8_t> d : datagrams) {
    const auto initial = ParseQuicInitialDatagram(d);
    if (initial) fragments.insert(fragments.end(), initial->Crypto.begin(), initial->Crypto.end());
  }
  const TBytes stream = AssembleCryptoStream(fragments);
  return ParseClientHelloMessage(stream).Name;
}

// A ClientHello message carrying name. keyShare sets the key share's size, which is what pushes
// the split-hello test past 1200 bytes.
TBytes Hello(const std::string& name, size_t keyShare = 32) {
  using namespace testhello;
  return ClientHelloMessage({Grease(1), ServerName(name), SupportedVersions(), KeyShare(keyShare), {57, TBytes(40, 1)}})
      .Bytes;
}

// RFC 9001 A.2: the client's first Initial, DCID 8394c8f03e515708, 1200 bytes.
constexpr std::string_view kRfc9001ClientInitial =
    "c000000001088394c8f03e5157080000449e7b9aec34d1b1c98dd7689fb8ec11"
    "d242b123dc9bd8bab936b47d92ec356c0bab7df5976d27cd449f63300099f399"
    "1c260ec4c60d17b31f8429157bb35a1282a643a8d2262cad67500cadb8e7378c"
    "8eb7539ec4d4905fed1bee1fc8aafba17c750e2c7ace01e6005f80fcb7df6212"
    "30c83711b39343fa028cea7f7fb5ff89eac2308249a02252155e2347b63d58c5"
    "457afd84d05dfffdb20392844ae812154682e9cf012f9021a6f0be17ddd0c208"
    "4dce25ff9b06cde535d0f920a2db1bf362c23e596d11a4f5a6cf3948838a3aec"
    "4e15daf8500a6ef69ec4e3feb6b1d98e610ac8b7ec3faf6ad760b7bad1db4ba3"
    "485e8a94dc250ae3fdb41ed15fb6a8e5eba0fc3dd60bc8e30c5c4287e53805db"
    "059ae0648db2f64264ed5e39be2e20d82df566da8dd5998ccabdae053060ae6c"
    "7b4378e846d29f37ed7b4ea9ec5d82e7961b7f25a9323851f681d582363aa5f8"
    "9937f5a67258bf63ad6f1a0b1d96dbd4faddfcefc5266ba6611722395c906556"
    "be52afe3f565636ad1b17d508b73d8743eeb524be22b3dcbc2c7468d54119c74"
    "68449a13d8e3b95811a198f3491de3e7fe942b330407abf82a4ed7c1b311663a"
    "c69890f4157015853d91e923037c227a33cdd5ec281ca3f79c44546b9d90ca00"
    "f064c99e3dd97911d39fe9c5d0b23a229a234cb36186c4819e8b9c5927726632"
    "291d6a418211cc2962e20fe47feb3edf330f2c603a9d48c0fcb5699dbfe58964"
    "25c5bac4aee82e57a85aaf4e2513e4f05796b07ba2ee47d80506f8d2c25e50fd"
    "14de71e6c418559302f939b0e1abd576f279c4b2e0feb85c1f28ff18f58891ff"
    "ef132eef2fa09346aee33c28eb130ff28f5b766953334113211996d20011a198"
    "e3fc433f9f2541010ae17c1bf202580f6047472fb36857fe843b19f5984009dd"
    "c324044e847a4f4a0ab34f719595de37252d6235365e9b84392b061085349d73"
    "203a4a13e96f5432ec0fd4a1ee65accdd5e3904df54c1da510b0ff20dcc0c77f"
    "cb2c0e0eb605cb0504db87632cf3d8b4dae6e705769d1de354270123cb11450e"
    "fc60ac47683d7b8d0f811365565fd98c4c8eb936bcab8d069fc33bd801b03ade"
    "a2e1fbc5aa463d08ca19896d2bf59a071b851e6c239052172f296bfb5e724047"
    "90a2181014f3b94a4e97d117b438130368cc39dbb2d198065ae3986547926cd2"
    "162f40a29f0c3c8745c0f50fba3852e566d44575c29d39a03f0cda721984b6f4"
    "40591f355e12d439ff150aab7613499dbd49adabc8676eef023b15b65bfc5ca0"
    "6948109f23f350db82123535eb8a7433bdabcb909271a6ecbcb58b936a88cd4e"
    "8f2e6ff5800175f113253d8fa9ca8885c2f552e657dc603f252e1a8e308f76f0"
    "be79e2fb8f5d5fbbe2e30ecadd220723c8c0aea8078cdfcb3868263ff8f09400"
    "54da48781893a7e49ad5aff4af300cd804a6b6279ab3ff3afb64491c85194aab"
    "760d58a606654f9f4400e8b38591356fbf6425aca26dc85244259ff2b19c41b9"
    "f96f3ca9ec1dde434da7d2d392b905ddf3d1f9af93d1af5950bd493f5aa731b4"
    "056df31bd267b6b90a079831aaf579be0a39013137aac6d404f518cfd4684064"
    "7e78bfe706ca4cf5e9c5453e9f7cfd2b8b4c8d169a44e55c88d4a9a7f9474241"
    "e221af44860018ab0856972e194cd934";

// RFC 9001 A.3: the server's answer, protected with the server's keys.
constexpr std::string_view kRfc9001ServerInitial =
    "cf000000010008f067a5502a4262b5004075c0d95a482cd0991cd25b0aac406a"
    "5816b6394100f37a1c69797554780bb38cc5a99f5ede4cf73c3ec2493a1839b3"
    "dbcba3f6ea46c5b7684df3548e7ddeb9c3bf9c73cc3f3bded74b562bfb19fb84"
    "022f8ef4cdd93795d77d06edbb7aaf2f58891850abbdca3d20398c276456cbc4"
    "2158407dd074ee";

// A version other than 1 or 2 gets no keys. An empty DCID still does, because Hkdf hands OpenSSL a
// valid pointer for it.
TEST(QuicInitial, ClientKeysMatchTheRfcVectors) {
  const TBytes dcid = Hex("8394c8f03e515708");
  const auto v1 = DeriveQuicClientInitialKeys(kQuicVersion1, dcid);
  ASSERT_TRUE(v1);
  EXPECT_EQ(Bytes(v1->Key), Hex("1f369613dd76d5467730efcbe3b1a22d"));  // RFC 9001 A.1
  EXPECT_EQ(Bytes(v1->Iv), Hex("fa044b2f42a3fd3b46fb255c"));
  EXPECT_EQ(Bytes(v1->Hp), Hex("9f50449e04a0e810283a1e9933adedd2"));
  const auto v2 = DeriveQuicClientInitialKeys(kQuicVersion2, dcid);
  ASSERT_TRUE(v2);
  EXPECT_EQ(Bytes(v2->Key), Hex("8b1a0bc121284290a29e0971b5cd045d"));  // RFC 9369 A.1
  EXPECT_EQ(Bytes(v2->Iv), Hex("91f73e2351d8fa91660e909f"));
  EXPECT_EQ(Bytes(v2->Hp), Hex("45b95e15235d6f45a6b19cbcb0294ba9"));
  EXPECT_FALSE(DeriveQuicClientInitialKeys(0xff00001d, dcid));
  EXPECT_TRUE(DeriveQuicClientInitialKeys(kQuicVersion1, {}));  // a zero-length DCID still has keys
}

TEST(QuicInitial, Rfc9001ClientInitialGivesExampleCom) {
  const TBytes datagram = Hex(kRfc9001ClientInitial);
  // The whole datagram is this one padded Initial.
  ASSERT_EQ(datagram.size(), 1200u);
  const auto initial = ParseQuicInitialDatagram(datagram);
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->Version, kQuicVersion1);
  EXPECT_EQ(initial->Dcid, Hex("8394c8f03e515708"));
  // The whole ClientHello sits in one CRYPTO frame at offset 0, 241 bytes long.
  ASSERT_EQ(initial->Crypto.size(), 1u);
  EXPECT_EQ(initial->Crypto[0].Offset, 0u);
  ASSERT_EQ(initial->Crypto[0].Data.size(), 241u);
  EXPECT_EQ(TBytes(initial->Crypto[0].Data.begin(), initial->Crypto[0].Data.begin() + 12),
            Hex("010000ed0303ebf8fa56f129"));
  EXPECT_EQ(NameIn({datagram}), "example.com");
}

// Decrypts is whether ParseQuicInitialDatagram returns a value. Name is what NameIn reads, and it
// is empty when no whole hello comes out.
struct DatagramCase {
  const char* What;
  TBytes Datagram;
  bool Decrypts;
  std::string Name;
};

std::vector<DatagramCase> DatagramCases() {
  const TBytes hello = Hello("quic.example");
  // The base case is one CRYPTO frame holding the whole hello, padded to 1200 bytes. Every other
  // packet below is a copy with a change.
  TPacket v1{.Frames = CryptoFrame(0, hello), .PadTo = 1200};
  TPacket v2 = v1;
  v2.Version = kQuicVersion2;
  TPacket shortPn = v1;
  shortPn.PnLength = 1;
  shortPn.PacketNumber = 0;
  TPacket token = v1;
  token.Token = TBytes(40, 0x77);
  token.PacketNumber = 0x01020304;
  TPacket longDcid = v1;
  longDcid.Dcid = TBytes(20, 0x42);
  longDcid.Scid = {};
  TPacket framesBefore = v1;
  // The ACK bytes read as largest 5, delay 0, one range, first range 0, then the extra range 1, 1.
  // The ECN ACK has no ranges and three counts 1, 2, 3.
  framesBefore.Frames = Concat({{0x01},                                    // PING
                                {0x02, 0x05, 0x00, 0x01, 0x00, 0x01, 0x01},  // ACK, one more range
                                {0x03, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},  // ACK with ECN
                                {0x00, 0x00}, CryptoFrame(0, hello)});
  TPacket outOfOrder = v1;
  // The two frames overlap in bytes 50 to 59 and come in reverse order; assembly sorts and joins
  // them.
  outOfOrder.Frames = Concat({CryptoFrame(50, TBytes(hello.begin() + 50, hello.end())),
                              CryptoFrame(0, TBytes(hello.begin(), hello.begin() + 60))});
  TPacket closeEnds = v1;
  // Here the second hello, at offset 0 again, lies behind CONNECTION_CLOSE, and in streamStops it
  // lies behind a STREAM frame. Either way the walk ends before it, and the expected name is the
  // first hello's.
  closeEnds.Frames = Concat({CryptoFrame(0, hello), {0x1C, 0x0A, 0x00, 0x00}, CryptoFrame(0, Hello("x.example"))});
  TPacket streamStops = v1;
  streamStops.Frames = Concat({CryptoFrame(0, hello), {0x08, 0x00, 0x01, 0xAA}, CryptoFrame(0, Hello("x.example"))});
  TPacket otherDcid = v1;
  otherDcid.Dcid = {1, 2, 3, 4, 5, 6, 7, 8};
  otherDcid.Frames = CryptoFrame(0, Hello("second.example"));
  otherDcid.PadTo = 0;
  TPacket zeroRtt = v1;
  // Type bits 01 are 0-RTT and 10 are Handshake in version 1.
  zeroRtt.TypeBits = 1;
  zeroRtt.PadTo = 0;
  zeroRtt.Frames = TBytes(30, 0xEE);
  TPacket handshake = zeroRtt;
  handshake.TypeBits = 2;
  TPacket v2WithV1Bits = v2;  // type bits 00 are a Retry in version 2
  v2WithV1Bits.TypeBits = 0;
  TPacket draft = v1;
  draft.Version = 0xff00001d;

  // The hello is split at byte 70 over two Initials. The second uses packet number 1, so its nonce
  // differs.
  TPacket firstHalf = v1;
  firstHalf.PadTo = 0;
  firstHalf.Frames = CryptoFrame(0, TBytes(hello.begin(), hello.begin() + 70));
  TPacket secondHalf = v1;
  secondHalf.PadTo = 0;
  secondHalf.PacketNumber = 1;
  secondHalf.Frames = CryptoFrame(70, TBytes(hello.begin() + 70, hello.end()));

  // Flips the lowest bit of one byte.
  auto tampered = [](TBytes d, size_t at) {
    d[at] ^= 0x01;
    return d;
  };
  const TBytes sealed = Seal(v1);
  // 0x40 has the long-header bit clear, so the walk stops at the first byte.
  TBytes shortHeader{0x40};
  shortHeader.resize(1200, 0x33);
  // The long-header bit is set with version 0, so the version check ends the walk.
  TBytes versionNegotiation = Concat({{0x80, 0, 0, 0, 0, 8}, TBytes(8, 1), {0}, {0, 0, 0, 1}});
  // Among the failures: the server's Initial is sealed with the server's keys, so the client keys
  // fail its tag. Byte 7 lies inside the DCID, after the first byte, four version bytes and the
  // length byte, so the derived keys differ. The two longer offset sums walk the header field by
  // field to the packet number and to the byte just before it. Zero bytes after a packet end the
  // walk at a clear long-header bit. The lone first half decrypts yet gives no name.
  return {
      {"version 1", sealed, true, "quic.example"},
      {"version 2", Seal(v2), true, "quic.example"},
      {"one-byte packet number", Seal(shortPn), true, "quic.example"},
      {"with a token and a large packet number", Seal(token), true, "quic.example"},
      {"20-byte DCID, empty SCID", Seal(longDcid), true, "quic.example"},
      {"PING, ACK and ACK with ECN before CRYPTO", Seal(framesBefore), true, "quic.example"},
      {"overlapping CRYPTO frames out of order", Seal(outOfOrder), true, "quic.example"},
      {"CONNECTION_CLOSE ends the walk", Seal(closeEnds), true, "quic.example"},
      {"a STREAM frame ends the walk", Seal(streamStops), true, "quic.example"},
      {"the hello in two coalesced Initials", Concat({Seal(firstHalf), Seal(secondHalf)}), true, "quic.example"},
      {"Initial then 0-RTT", Concat({Seal(firstHalf), Seal(zeroRtt), Seal(secondHalf)}), true, "quic.example"},
      {"Initial, then one with another DCID", Concat({sealed, Seal(otherDcid)}), true, "quic.example"},
      {"zero bytes after the packet", Concat({sealed, TBytes(100, 0)}), true, "quic.example"},
      {"only a Handshake packet", Seal(handshake), false, ""},
      {"only a 0-RTT packet", Seal(zeroRtt), false, ""},
      {"version 2 with version 1's Initial bits", Seal(v2WithV1Bits), false, ""},
      {"a draft version", Seal(draft), false, ""},
      {"version negotiation", versionNegotiation, false, ""},
      {"short header", shortHeader, false, ""},
      {"the server's Initial", Hex(kRfc9001ServerInitial), false, ""},
      {"truncated by one byte", TBytes(sealed.begin(), sealed.end() - 1), false, ""},
      {"tag changed", tampered(sealed, sealed.size() - 1), false, ""},
      {"ciphertext changed", tampered(sealed, 100), false, ""},
      {"DCID changed", tampered(sealed, 7), false, ""},
      {"protected packet number changed", tampered(sealed, 1 + 4 + 1 + 8 + 1 + 2 + 1 + 2), false, ""},
      {"length larger than the datagram", tampered(sealed, 1 + 4 + 1 + 8 + 1 + 2 + 1), false, ""},
      {"only the first half of the hello", Seal(firstHalf), true, ""},
      {"empty", {}, false, ""},
      {"DNS-looking bytes", Hex("123401000001000000000000076578616d706c6503636f6d0000010001"), false, ""},
  };
}

// Each datagram is checked both for decryption and for the name that reassembly finds.
TEST(QuicInitial, TableOfDatagrams) {
  for (const DatagramCase& c : DatagramCases()) {
    SCOPED_TRACE(c.What);
    const auto initial = ParseQuicInitialDatagram(c.Datagram);
    EXPECT_EQ(initial.has_value(), c.Decrypts);
    EXPECT_EQ(NameIn({c.Datagram}), c.Name);
  }
}

// A ClientHello too large for one packet (a post-quantum key share) comes in two
// datagrams; either order gives the name, one alone none.
TEST(QuicInitial, HelloSplitOverTwoDatagrams) {
  // A 1216-byte key share pushes the hello past 1200 bytes, so it cannot sit in one 1200-byte
  // packet. The cut at 1000 leaves the rest for the second packet.
  const TBytes hello = Hello("split.example", 1216);
  ASSERT_GT(hello.size(), 1200u);
  const size_t cut = 1000;
  TPacket first{.Frames = CryptoFrame(0, TBytes(hello.begin(), hello.begin() + cut)), .PadTo = 1200};
  TPacket second{.PacketNumber = 1, .Frames = CryptoFrame(cut, TBytes(hello.begin() + cut, hello.end())),
                 .PadTo = 1200};
  for (uint32_t version : {kQuicVersion1, kQuicVersion2}) {
    // Both versions, so version 2's type bits and labels are exercised for a split too.
    first.Version = second.Version = version;
    const TBytes a = Seal(first), b = Seal(second);
    EXPECT_EQ(NameIn({a, b}), "split.example") << version;
    EXPECT_EQ(NameIn({b, a}), "split.example") << version;
    // Alone, the second datagram starts at offset 1000, so assembly stops at the gap before it and
    // returns nothing. The first datagram alone is a hello cut short.
    EXPECT_EQ(NameIn({a}), "") << version;
    EXPECT_EQ(NameIn({b}), "") << version;
    // What the caller sees after the first datagram: the message is not yet whole.
    const auto initial = ParseQuicInitialDatagram(a);
    ASSERT_TRUE(initial);
    // The stream so far is reported Incomplete.
    EXPECT_EQ(ParseClientHelloMessage(AssembleCryptoStream(initial->Crypto)).Result, THelloResult::Incomplete);
  }
}

TEST(QuicInitial, EveryPrefixAndEveryChangedByteIsSafe) {
  const TBytes sealed = Seal(TPacket{.Frames = CryptoFrame(0, Hello("cut.example"))});
  // Every strict prefix, from empty to one byte short, must fail. A cut lands in the header
  // checks, the Length check or the tag.
  for (size_t n = 0; n < sealed.size(); ++n) {
    EXPECT_FALSE(ParseQuicInitialDatagram(std::span(sealed.data(), n))) << n;
  }
  // A fixed seed makes each run change the bytes by the same amounts.
  std::mt19937 random(3);
  for (size_t i = 0; i < sealed.size(); ++i) {
    TBytes changed = sealed;
    // 1 + random() % 255 is 1 to 255, never 0, so the byte always changes.
    changed[i] ^= static_cast<uint8_t>(1 + random() % 255);
    const auto initial = ParseQuicInitialDatagram(changed);
    // Every byte is covered: the DCID through the keys, the rest of the header as
    // associated data, the payload and the tag by the tag.
    EXPECT_FALSE(initial) << i;
  }
}

// Clean is the walk's expected return. Fragments counts the CRYPTO frames kept, including those
// before a frame that stops the walk.
TEST(QuicInitial, FrameWalk) {
  struct {
    const char* What;
    TBytes Payload;
    bool Clean;
    size_t Fragments;
  } cases[] = {
      {"padding only", TBytes(50, 0), true, 0},
      {"crypto", CryptoFrame(0, {1, 2, 3}), true, 1},
      {"two-byte frame type encoding", {0x40, 0x06, 0x00, 0x01, 0xAA}, true, 1},
      {"crypto after ack with ranges", Concat({{0x02, 0x10, 0x00, 0x02, 0x01, 0x00, 0x01, 0x00, 0x01}, CryptoFrame(5, {9})}),
       true, 1},
      {"ack range count past the end", {0x02, 0x10, 0x00, 0x3F, 0x01, 0x00}, false, 0},
      {"ack range count of 2^62-1", {0x02, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, false, 0},
      {"ecn counts cut off", {0x03, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02}, false, 0},
      {"crypto length past the end", {0x06, 0x00, 0x10, 1, 2, 3}, false, 0},
      {"crypto length of 2^62-1", {0x06, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}, false, 0},
      {"crypto offset at the stream limit", {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xAA}, false, 0},
      {"varint cut off", {0x06, 0x80, 0x00}, false, 0},
      {"connection close", Concat({CryptoFrame(0, {1}), {0x1C}, {0xFF, 0xFF}}), true, 1},
      {"stream frame", Concat({CryptoFrame(0, {1}), {0x08, 0, 1, 0}}), false, 1},
      {"new token frame", {0x07, 0x01, 0xAA}, false, 0},
  };
  // In the "ack range count past the end" case, the count 0x3F means 63 ranges with one byte left
  // after the first range, so 63 > 1 / 2, which is 0, and the walk fails at once. 0xFF starts an
  // 8-byte varint, so the 2^62-1 rows decode to that value. A CRYPTO frame at offset 2^62-1 with
  // length 1 ends past the largest offset. After 0x1C, the cut varint FF FF is never read.
  for (const auto& c : cases) {
    std::vector<TQuicCryptoFragment> crypto;
    EXPECT_EQ(WalkQuicInitialFrames(c.Payload, crypto), c.Clean) << c.What;
    EXPECT_EQ(crypto.size(), c.Fragments) << c.What;
  }
}

// For "limit across fragments", ab fills 2 of 3 bytes and only c is taken from cdef. The far
// offset lies past the end of ab, so the gap stops assembly. The empty fragment's end is 0, which
// adds nothing, so it is skipped.
TEST(QuicInitial, AssembleCryptoStream) {
  auto f = [](uint64_t offset, std::string_view text) {
    return TQuicCryptoFragment{offset, TBytes(text.begin(), text.end())};
  };
  struct {
    const char* What;
    std::vector<TQuicCryptoFragment> Fragments;
    size_t Limit;
    std::string Stream;
  } cases[] = {
      {"none", {}, 100, ""},
      {"in order", {f(0, "abc"), f(3, "def")}, 100, "abcdef"},
      {"reversed", {f(3, "def"), f(0, "abc")}, 100, "abcdef"},
      {"overlapping", {f(2, "cdef"), f(0, "abcd"), f(5, "fgh")}, 100, "abcdefgh"},
      {"repeated", {f(0, "abc"), f(0, "abc"), f(3, "d")}, 100, "abcd"},
      {"contained", {f(0, "abcdef"), f(2, "cd")}, 100, "abcdef"},
      {"empty fragment", {f(0, ""), f(0, "ab")}, 100, "ab"},
      {"gap", {f(0, "ab"), f(3, "de")}, 100, "ab"},
      {"not from zero", {f(1, "bc")}, 100, ""},
      {"far offset", {f(0, "ab"), f((uint64_t{1} << 62) - 2, "z")}, 100, "ab"},
      {"limit", {f(0, "abcdef")}, 4, "abcd"},
      {"limit across fragments", {f(0, "ab"), f(2, "cdef")}, 3, "abc"},
  };
  for (const auto& c : cases) {
    const TBytes got = AssembleCryptoStream(c.Fragments, c.Limit);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.Stream) << c.What;
  }
}

}  // namespace
