// Test support: seals QUIC client Initial packets as a client would (payload with
// AES-128-GCM, then header protection with AES-128-ECB, both through libcrypto), so
// tests can build v1 and v2 Initials, split hellos and coalesced datagrams. The keys
// come from DeriveQuicClientInitialKeys, which its own tests hold to the RFC vectors.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "protocols/QuicInitial.h"

namespace testquic {

using TBytes = std::vector<uint8_t>;

inline void PutVarInt(TBytes& out, uint64_t v) {
  if (v < 64) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v < 16384) {
    out.push_back(static_cast<uint8_t>(0x40 | v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(0x80 | v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
}

inline TBytes CryptoFrame(uint64_t offset, const TBytes& data) {
  TBytes f{0x06};
  PutVarInt(f, offset);
  PutVarInt(f, data.size());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

inline TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct TPacket {
  uint32_t Version = kQuicVersion1;
  TBytes Dcid{0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  TBytes Scid{0xAB, 0xCD};
  TBytes Token{};
  uint32_t PacketNumber = 0;
  size_t PnLength = 4;
  // The two long-type bits as sent; by default the version's Initial.
  int TypeBits = -1;
  TBytes Frames{};
  size_t PadTo = 0;  // PADDING frames until the packet is this long
};

inline TBytes Seal(const TPacket& p) {
  const auto keys = DeriveQuicClientInitialKeys(p.Version == kQuicVersion2 ? kQuicVersion2 : kQuicVersion1, p.Dcid);
  if (!keys) throw std::runtime_error("no keys");
  const int typeBits = p.TypeBits >= 0 ? p.TypeBits : (p.Version == kQuicVersion2 ? 1 : 0);
  TBytes header{static_cast<uint8_t>(0xC0 | typeBits << 4 | (p.PnLength - 1))};
  for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(p.Version >> shift));
  header.push_back(static_cast<uint8_t>(p.Dcid.size()));
  header.insert(header.end(), p.Dcid.begin(), p.Dcid.end());
  header.push_back(static_cast<uint8_t>(p.Scid.size()));
  header.insert(header.end(), p.Scid.begin(), p.Scid.end());
  if (typeBits == (p.Version == kQuicVersion2 ? 1 : 0)) {  // only an Initial carries a token
    PutVarInt(header, p.Token.size());
    header.insert(header.end(), p.Token.begin(), p.Token.end());
  }
  TBytes frames = p.Frames;
  // Room for the 2-byte Length, the packet number and the tag; then pad.
  const size_t fixed = header.size() + 2 + p.PnLength + 16;
  if (p.PadTo > fixed + frames.size()) frames.resize(p.PadTo - fixed, 0);
  // The header-protection sample needs 4 bytes after the packet number start.
  if (p.PnLength + frames.size() < 4) frames.resize(4 - p.PnLength, 0);
  const size_t length = p.PnLength + frames.size() + 16;
  header.push_back(static_cast<uint8_t>(0x40 | length >> 8));
  header.push_back(static_cast<uint8_t>(length));
  const size_t pnOffset = header.size();
  for (size_t i = 0; i < p.PnLength; ++i) {
    header.push_back(static_cast<uint8_t>(p.PacketNumber >> (8 * (p.PnLength - 1 - i))));
  }
  uint8_t nonce[12];
  std::copy(keys->Iv.begin(), keys->Iv.end(), nonce);
  for (size_t i = 0; i < p.PnLength; ++i) nonce[12 - p.PnLength + i] ^= header[pnOffset + i];

  TBytes packet = header;
  packet.resize(header.size() + frames.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, keys->Key.data(), nonce);
  EVP_EncryptUpdate(ctx, nullptr, &len, header.data(), static_cast<int>(header.size()));
  EVP_EncryptUpdate(ctx, packet.data() + header.size(), &len, frames.data(), static_cast<int>(frames.size()));
  EVP_EncryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, packet.data() + header.size() + frames.size());
  EVP_CIPHER_CTX_free(ctx);

  uint8_t mask[32];
  ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, keys->Hp.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, mask, &len, packet.data() + pnOffset + 4, 16);
  EVP_CIPHER_CTX_free(ctx);
  packet[0] ^= mask[0] & 0x0F;
  for (size_t i = 0; i < p.PnLength; ++i) packet[pnOffset + i] ^= mask[1 + i];
  return packet;
}

}  // namespace testquic
