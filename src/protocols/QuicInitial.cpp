// QUIC Initial packet protection removal (RFC 9001 5; RFC 9369 3.3) and the frame walk
// of an Initial payload (RFC 9000 12.4, 19).
#include "protocols/QuicInitial.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "protocols/WireReader.h"

namespace {

// The HKDF-Extract salts of versions 1 and 2. ClientKeysMatchTheRfcVectors checks them through the
// keys derived from them.
constexpr uint8_t kSaltV1[20] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                 0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr uint8_t kSaltV2[20] = {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6, 0xdb, 0x81, 0x93,
                                 0x81, 0xbe, 0x6e, 0x26, 0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9};
// A DCID or SCID length above this ends the datagram walk.
constexpr size_t kMaxConnectionId = 20;
// The header protection sample is 16 bytes taken 4 bytes after the packet number starts, whatever
// the packet number's real length.
constexpr size_t kSampleSize = 16;
// The GCM tag that closes each protected payload.
constexpr size_t kTagSize = 16;

// Long packet types in the order Initial, 0-RTT, Handshake, Retry: version 2 turns the
// two type bits round by one so that middleboxes do not ossify on version 1's values.
enum class TLongType { Initial, ZeroRtt, Handshake, Retry };
// Bits 4 and 5 of the first byte index the version's table. Bits 00 are Initial in version 1 but
// Retry in version 2, and 01 is Initial in version 2. Every version other than 2 uses the version
// 1 table.
TLongType LongType(uint32_t version, uint8_t first) {
  const int bits = (first >> 4) & 3;
  static constexpr TLongType kV1[4] = {TLongType::Initial, TLongType::ZeroRtt, TLongType::Handshake,
                                       TLongType::Retry};
  static constexpr TLongType kV2[4] = {TLongType::Retry, TLongType::Initial, TLongType::ZeroRtt,
                                       TLongType::Handshake};
  return version == kQuicVersion2 ? kV2[bits] : kV1[bits];
}

// One deleter with an overload per OpenSSL type, so each unique_ptr frees its object with the
// matching free function.
struct KdfDeleter {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// HKDF in one mode (extract only or expand only) with SHA-256.
bool Hkdf(EVP_KDF* kdf, int mode, std::span<const uint8_t> key, std::span<const uint8_t> saltOrInfo,
          uint8_t* out, size_t outSize) {
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return false;
  char digest[] = "SHA256";
  // Five slots: mode, digest, key, salt or info, and the end marker.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  // A size of 0 lets OpenSSL take the string's length itself. The array is non-const because the
  // call takes char*.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  // An empty key (a zero-length connection ID) still has to be a valid pointer.
  static const uint8_t empty = 0;
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.empty() ? &empty : key.data()), key.size());
  // Extract takes the second input as salt, and expand takes it as info. The other mode's
  // parameter is never set.
  params[n++] = OSSL_PARAM_construct_octet_string(
      mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
      const_cast<uint8_t*>(saltOrInfo.data()), saltOrInfo.size());
  params[n] = OSSL_PARAM_construct_end();
  // Succeeds only when derive returns 1, having written outSize bytes to out.
  return EVP_KDF_derive(ctx.get(), out, outSize, params) == 1;
}

// HKDF-Expand-Label of TLS 1.3 (RFC 8446 7.1) with an empty context.
bool ExpandLabel(EVP_KDF* kdf, std::span<const uint8_t> secret, std::string_view label, uint8_t* out, size_t outSize) {
  // Holds the 2-byte output length, the label length byte, up to 255 label bytes and the context
  // length byte. For "quic key" and 16 bytes out, the info is 00 10, then 14, then "tls13 quic
  // key", then 00, which is 18 bytes.
  uint8_t info[2 + 1 + 255 + 1];
  const std::string_view prefix = "tls13 ";
  size_t n = 0;
  // Output length, big-endian.
  info[n++] = static_cast<uint8_t>(outSize >> 8);
  info[n++] = static_cast<uint8_t>(outSize);
  info[n++] = static_cast<uint8_t>(prefix.size() + label.size());
  std::memcpy(info + n, prefix.data(), prefix.size());
  n += prefix.size();
  std::memcpy(info + n, label.data(), label.size());
  n += label.size();
  info[n++] = 0;  // context length
  return Hkdf(kdf, EVP_KDF_HKDF_MODE_EXPAND_ONLY, secret, std::span<const uint8_t>(info, n), out, outSize);
}

// Encrypts exactly one 16-byte block with padding off, so a full block must come out of the one
// update. OpenInitial uses it to make the header protection mask.
bool AesEcbBlock(const std::array<uint8_t, 16>& key, const uint8_t* in, uint8_t* out) {
  std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out, &len, in, 16) == 1 && len == 16;
}

// AEAD_AES_128_GCM open; the associated data comes in pieces so the unmasked header
// need not be copied.
bool AesGcmOpen(const TQuicInitialKeys& keys, const uint8_t (&nonce)[12],
                std::initializer_list<std::span<const uint8_t>> aad, std::span<const uint8_t> sealed,
                std::vector<uint8_t>& plain) {
  // Too short to hold a tag, so there is nothing to open. size is the ciphertext length.
  if (sealed.size() < kTagSize) return false;
  const size_t size = sealed.size() - kTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, keys.Key.data(), nonce) != 1) {
    return false;
  }
  int len = 0;
  // The associated data pieces go in order with a null output, and empty pieces are skipped.
  for (std::span<const uint8_t> part : aad) {
    if (!part.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, part.data(), static_cast<int>(part.size())) != 1) {
      return false;
    }
  }
  // On failure plain may hold partly decrypted bytes; the caller skips the packet when false comes
  // back.
  plain.resize(size);
  if (size > 0 && (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(), static_cast<int>(size)) != 1 ||
                   static_cast<size_t>(len) != size)) {
    return false;
  }
  // The expected tag is the last 16 bytes. It must be set before the final call, and that call
  // returns 1 only when the tag matches.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<uint8_t*>(sealed.data() + size)) != 1) {
    return false;
  }
  // GCM writes no bytes here; tail only gives the call somewhere to write.
  uint8_t tail[16];
  return EVP_DecryptFinal_ex(ctx.get(), tail, &len) == 1;
}

// Removes header and payload protection from one Initial packet: packet runs from its
// first byte to the end its Length field gives, pnOffset is where the packet number
// starts. The payload's frames go to plain.
bool OpenInitial(const TQuicInitialKeys& keys, std::span<const uint8_t> packet, size_t pnOffset,
                 std::vector<uint8_t>& plain) {
  // Enough for the sample wherever the packet number ends. With pnOffset 26, the packet needs at
  // least 46 bytes.
  if (packet.size() < pnOffset + 4 + kSampleSize) return false;
  uint8_t mask[16];
  if (!AesEcbBlock(keys.Hp, packet.data() + pnOffset + 4, mask)) return false;
  // In a long header only the low four bits of the first byte are masked. The low two bits then
  // give the packet number length: 00 means 1 byte and 11 means 4.
  const uint8_t first = packet[0] ^ (mask[0] & 0x0F);
  const size_t pnLength = (first & 3) + 1;
  uint8_t pn[4];
  // Mask bytes 1 to pnLength unmask the packet number; mask byte 0 went to the first byte.
  for (size_t i = 0; i < pnLength; ++i) pn[i] = packet[pnOffset + i] ^ mask[1 + i];
  uint8_t nonce[12];
  std::memcpy(nonce, keys.Iv.data(), sizeof nonce);
  // The packet number is XORed into the right end of the IV. With a one-byte number 0, the nonce
  // is the IV itself.
  for (size_t i = 0; i < pnLength; ++i) nonce[12 - pnLength + i] ^= pn[i];
  // The associated data is the header as unmasked: the first byte, the bytes up to the packet
  // number as sent, and the unmasked number. The ciphertext starts right after the number.
  return AesGcmOpen(keys, nonce,
                    {std::span<const uint8_t>(&first, 1), packet.subspan(1, pnOffset - 1),
                     std::span<const uint8_t>(pn, pnLength)},
                    packet.subspan(pnOffset + pnLength), plain);
}

// Reads and drops count varints, and returns false at the first that does not fit.
bool SkipVarInts(TWireReader& r, int count) {
  uint64_t ignored;
  for (int i = 0; i < count; ++i) {
    if (!r.VarInt(ignored)) return false;
  }
  return true;
}

}  // namespace

std::optional<TQuicInitialKeys> DeriveQuicClientInitialKeys(uint32_t version, std::span<const uint8_t> dcid) {
  const uint8_t* salt;
  const char* keyLabel;
  const char* ivLabel;
  const char* hpLabel;
  if (version == kQuicVersion1) {
    salt = kSaltV1, keyLabel = "quic key", ivLabel = "quic iv", hpLabel = "quic hp";
  } else if (version == kQuicVersion2) {
    salt = kSaltV2, keyLabel = "quicv2 key", ivLabel = "quicv2 iv", hpLabel = "quicv2 hp";
  } else {
    return std::nullopt;
  }
  // Fetched once per derivation and freed by KdfDeleter; all five HKDF calls share it.
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return std::nullopt;
  uint8_t initialSecret[32], clientSecret[32];
  TQuicInitialKeys keys;
  // The order matters because each step's output is the next step's secret. The sizes come from
  // the arrays: a 16-byte key, a 12-byte IV and a 16-byte hp key.
  if (!Hkdf(kdf.get(), EVP_KDF_HKDF_MODE_EXTRACT_ONLY, dcid, std::span<const uint8_t>(salt, 20), initialSecret,
            sizeof initialSecret) ||
      !ExpandLabel(kdf.get(), initialSecret, "client in", clientSecret, sizeof clientSecret) ||
      !ExpandLabel(kdf.get(), clientSecret, keyLabel, keys.Key.data(), keys.Key.size()) ||
      !ExpandLabel(kdf.get(), clientSecret, ivLabel, keys.Iv.data(), keys.Iv.size()) ||
      !ExpandLabel(kdf.get(), clientSecret, hpLabel, keys.Hp.data(), keys.Hp.size())) {
    return std::nullopt;
  }
  return keys;
}

bool WalkQuicInitialFrames(std::span<const uint8_t> payload, std::vector<TQuicCryptoFragment>& crypto) {
  TWireReader r(payload);
  while (!r.AtEnd()) {
    uint64_t type;
    // The type is itself a varint, so the two-byte encoding 40 06 is also CRYPTO.
    if (!r.VarInt(type)) return false;
    switch (type) {
      case 0x00:  // PADDING
      case 0x01:  // PING
        break;
      case 0x02:    // ACK
      case 0x03: {  // ACK with ECN counts
        uint64_t rangeCount;
        // Largest Acknowledged, ACK Delay, ACK Range Count, First ACK Range.
        if (!SkipVarInts(r, 2) || !r.VarInt(rangeCount) || !SkipVarInts(r, 1)) return false;
        // Each range is two varints of at least one byte: a count larger than what is
        // left cannot fit, and stopping early keeps a lying count from costing time.
        if (rangeCount > r.Left() / 2) return false;
        for (uint64_t i = 0; i < rangeCount; ++i) {
          if (!SkipVarInts(r, 2)) return false;
        }
        // Type 0x03 adds three ECN counts after the ranges.
        if (type == 0x03 && !SkipVarInts(r, 3)) return false;
        break;
      }
      case 0x06: {  // CRYPTO
        uint64_t offset, length;
        std::span<const uint8_t> data;
        // Comparing length with the bytes left first rejects a huge length such as 2^62-1 before
        // Take sees it.
        if (!r.VarInt(offset) || !r.VarInt(length) || length > r.Left() || !r.Take(length, data)) return false;
        // Each varint is below 2^62, so the sum cannot overflow 64 bits. An end past the largest
        // stream offset is refused.
        if (offset + length > (uint64_t{1} << 62) - 1) return false;
        // The bytes are copied because plain is reused for the next packet of the datagram.
        crypto.push_back({offset, std::vector<uint8_t>(data.begin(), data.end())});
        break;
      }
      // The bytes behind it are never read, even malformed ones.
      case 0x1C:  // CONNECTION_CLOSE: nothing useful follows
        return true;
      // STREAM, NEW_TOKEN and every other type end the walk with false. Fragments already pushed
      // stay.
      default:
        return false;
    }
  }
  return true;
}

std::optional<TQuicInitial> ParseQuicInitialDatagram(std::span<const uint8_t> datagram) {
  std::optional<TQuicInitial> result;
  std::optional<TQuicInitialKeys> keys;
  // The DCID of the first long-header packet, whatever its type. Every Initial decrypted later
  // must carry the same DCID.
  std::span<const uint8_t> firstDcid;
  std::vector<uint8_t> plain;
  TWireReader r(datagram);
  bool firstPacket = true;
  while (!r.AtEnd()) {
    const size_t start = r.Position();
    uint8_t first, dcidLength, scidLength;
    uint32_t version;
    std::span<const uint8_t> dcid;
    // 0x80 is the long-header bit. A byte without it, including zero padding after a packet, ends
    // the walk.
    if (!r.U8(first) || !(first & 0x80)) break;  // short header: the rest is one packet
    // Version negotiation (version 0) and unknown versions also end the walk.
    if (!r.U32(version) || (version != kQuicVersion1 && version != kQuicVersion2)) break;
    if (!r.U8(dcidLength) || dcidLength > kMaxConnectionId || !r.Take(dcidLength, dcid)) break;
    if (!r.U8(scidLength) || scidLength > kMaxConnectionId || !r.Skip(scidLength)) break;
    const TLongType type = LongType(version, first);
    // A Retry has no Length field, so nothing after it can be found.
    if (type == TLongType::Retry) break;
    uint64_t tokenLength = 0, length;
    if (type == TLongType::Initial && (!r.VarInt(tokenLength) || tokenLength > r.Left() || !r.Skip(tokenLength))) {
      break;
    }
    if (!r.VarInt(length) || length > r.Left()) break;
    // Counted from the packet's first byte, as OpenInitial expects.
    const size_t pnOffset = r.Position() - start;
    // Cannot fail, because length was checked against what is left.
    r.Skip(length);
    if (firstPacket) {
      firstDcid = dcid;
      firstPacket = false;
    }
    if (type != TLongType::Initial || !std::ranges::equal(dcid, firstDcid)) continue;
    // Once an Initial has decrypted, its version is the datagram's version. Initials of another
    // version are passed over.
    if (result && version != result->Version) continue;
    if (!keys) {
      keys = DeriveQuicClientInitialKeys(version, dcid);
      if (!keys) break;
    }
    const std::span<const uint8_t> packet = datagram.subspan(start, pnOffset + length);
    // A packet that fails to open is skipped, not fatal; later packets may still decrypt.
    if (!OpenInitial(*keys, packet, pnOffset, plain)) continue;
    // The result exists only once something has decrypted, so a datagram with no good Initial
    // returns nothing.
    if (!result) result = TQuicInitial{version, std::vector<uint8_t>(dcid.begin(), dcid.end()), {}};
    // The walk's return is ignored, so fragments read before a bad frame are kept.
    WalkQuicInitialFrames(plain, result->Crypto);
  }
  return result;
}

// Example with fragments (2, cdef), (0, abcd) and (5, fgh). Sorted by offset, abcd gives 4 bytes.
// cdef adds ef from its index 2, and fgh adds gh from index 1, giving abcdefgh.
std::vector<uint8_t> AssembleCryptoStream(std::span<const TQuicCryptoFragment> fragments, size_t limit) {
  std::vector<const TQuicCryptoFragment*> order;
  order.reserve(fragments.size());
  for (const TQuicCryptoFragment& f : fragments) order.push_back(&f);
  // stable_sort keeps fragments with equal offsets in input order, so the one met first wins.
  std::stable_sort(order.begin(), order.end(),
                   [](const TQuicCryptoFragment* a, const TQuicCryptoFragment* b) { return a->Offset < b->Offset; });
  std::vector<uint8_t> stream;
  for (const TQuicCryptoFragment* f : order) {
    const uint64_t have = stream.size();
    // Every later fragment starts at or past this one's offset, so none can fill the gap.
    if (have >= limit || f->Offset > have) break;  // full, or a gap
    // Clamped to limit. With limit 4 and one fragment abcdef, end is 4 and the stream is abcd.
    const uint64_t end = std::min<uint64_t>(f->Offset + f->Data.size(), limit);
    if (end <= have) continue;  // nothing new
    // Starts at have - Offset, skipping bytes the stream already holds.
    stream.insert(stream.end(), f->Data.begin() + static_cast<ptrdiff_t>(have - f->Offset),
                  f->Data.begin() + static_cast<ptrdiff_t>(end - f->Offset));
  }
  return stream;
}
