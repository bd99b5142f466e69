// Fuzz target for the QUIC Initial reader. The input is used three ways: as a datagram
// (header walk and protection removal; mutations rarely pass the tag), as a decrypted
// Initial payload (the frame walk, then reassembly and the ClientHello reader), and as
// the frames of an Initial sealed here with the client keys, which must then open and
// walk exactly as the bare payload did.
//
// Checks, beyond crashes and sanitizer findings: results stay within their bounds
// (version, DCID length, stream offsets, reassembly limit), and sealing then opening
// changes nothing.
//
// The entry points and the seed runner come from FuzzSeedRunner.
#include <cstdio>
#include <cstdlib>

#include "FuzzSeedRunner.h"
#include "protocols/QuicInitial.h"
#include "protocols/TestHello.h"
#include "protocols/TestQuic.h"
#include "protocols/TlsClientHello.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "quic_initial_fuzz: %s\n", what);
    std::abort();
  }
}

void CheckFragments(const std::vector<TQuicCryptoFragment>& crypto) {
  for (const TQuicCryptoFragment& f : crypto) {
    Check(f.Offset + f.Data.size() < (uint64_t{1} << 62), "a fragment past the stream's limit");
  }
  const std::vector<uint8_t> stream = AssembleCryptoStream(crypto);
  Check(stream.size() <= kQuicCryptoLimit, "reassembly past its limit");
  ParseClientHelloMessage(stream);
}

bool SameFragments(const std::vector<TQuicCryptoFragment>& a, const std::vector<TQuicCryptoFragment>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Offset != b[i].Offset || a[i].Data != b[i].Data) return false;
  }
  return true;
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (const auto initial = ParseQuicInitialDatagram(bytes)) {
    Check(initial->Version == kQuicVersion1 || initial->Version == kQuicVersion2, "an unknown version");
    Check(initial->Dcid.size() <= 20, "a DCID longer than 20 bytes");
    CheckFragments(initial->Crypto);
  }
  std::vector<TQuicCryptoFragment> walked;
  WalkQuicInitialFrames(bytes, walked);
  CheckFragments(walked);

  if (size > 1100) return;  // the sealed packet's Length is written in two bytes
  testquic::TPacket packet;
  packet.Version = size % 2 ? kQuicVersion2 : kQuicVersion1;
  packet.Frames.assign(bytes.begin(), bytes.end());
  // With a 4-byte packet number Seal adds nothing to the frames.
  const std::vector<uint8_t> sealed = testquic::Seal(packet);
  const auto opened = ParseQuicInitialDatagram(sealed);
  Check(opened.has_value(), "a sealed Initial did not open");
  Check(SameFragments(opened->Crypto, walked), "a sealed Initial walked differently");
}

std::vector<FuzzBytes> FuzzSeeds() {
  using namespace testquic;
  const TBytes hello =
      testhello::ClientHelloMessage({testhello::Grease(1), testhello::ServerName("fuzz.example")}).Bytes;
  TPacket one{.Frames = Concat({{0x02, 0x01, 0x00, 0x00, 0x00}, CryptoFrame(0, hello)})};
  TPacket two = one;
  two.Version = kQuicVersion2;
  two.Frames = Concat({CryptoFrame(10, TBytes(hello.begin() + 10, hello.end())),
                       CryptoFrame(0, TBytes(hello.begin(), hello.begin() + 10)), {0x1C, 0, 0, 0}});
  return {Seal(one), Seal(two), one.Frames, two.Frames, Concat({Seal(one), Seal(two)})};
}
