// Reading the CRYPTO data of QUIC client Initial packets (RFC 9000, RFC 9001; version 2
// of RFC 9369) from one UDP datagram: the Initial keys come from the Destination
// Connection ID alone, so any observer can remove the protection and read the
// ClientHello that opens the connection. Pure functions over byte spans; the ciphers
// are OpenSSL libcrypto's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

constexpr uint32_t kQuicVersion1 = 0x00000001;
constexpr uint32_t kQuicVersion2 = 0x6b3343cf;
// The most CRYPTO stream bytes AssembleCryptoStream returns: a ClientHello is far
// smaller, and this bounds what a caller keeps between datagrams.
constexpr size_t kQuicCryptoLimit = 16384;

struct TQuicInitialKeys {
  std::array<uint8_t, 16> Key;  // AEAD_AES_128_GCM key
  std::array<uint8_t, 12> Iv;
  std::array<uint8_t, 16> Hp;  // header protection key (AES-128-ECB)
};

// The client's Initial keys for a version (1 or 2) and Destination Connection ID:
// HKDF-Extract with the version's salt, HKDF-Expand-Label "client in", then the
// version's key, iv and hp labels. Nothing for another version or when libcrypto fails.
std::optional<TQuicInitialKeys> DeriveQuicClientInitialKeys(uint32_t version, std::span<const uint8_t> dcid);

struct TQuicCryptoFragment {
  uint64_t Offset = 0;
  std::vector<uint8_t> Data;
};

struct TQuicInitial {
  uint32_t Version = 0;
  std::vector<uint8_t> Dcid;
  // In the order the frames came, as sent (not merged, possibly overlapping).
  std::vector<TQuicCryptoFragment> Crypto;
};

// Walks the long-header packets coalesced in a datagram by their Length fields and
// decrypts the Initial packets of version 1 or 2 with the client keys of the first
// packet's Destination Connection ID; packets with another DCID, 0-RTT and Handshake
// packets are stepped over. The walk ends at a short-header packet, a Retry or Version
// Negotiation packet, an unknown version or a length that does not fit. Nothing when no
// Initial in the datagram decrypts (not QUIC, a server's Initial, a truncated packet,
// a failed tag).
//
// The packet number is taken as sent (not expanded against earlier packets): a client's
// first Initials carry it whole.
std::optional<TQuicInitial> ParseQuicInitialDatagram(std::span<const uint8_t> datagram);

// The frame walk of one decrypted Initial payload: PADDING, PING, ACK (with or without
// ECN counts) are stepped over, CRYPTO frames appended to crypto. A CONNECTION_CLOSE or
// any frame type an Initial may not carry ends the walk, as does a frame that does not
// fit; the fragments before it are kept. Returns false when the walk ended on a frame
// that does not fit or is not allowed (CONNECTION_CLOSE and the end are true).
bool WalkQuicInitialFrames(std::span<const uint8_t> payload, std::vector<TQuicCryptoFragment>& crypto);

// The CRYPTO stream's contiguous bytes from offset 0, from fragments in any order,
// repeated or overlapping (where they overlap, the fragment met first in offset order
// wins), up to the first gap and at most limit bytes.
std::vector<uint8_t> AssembleCryptoStream(std::span<const TQuicCryptoFragment> fragments,
                                          size_t limit = kQuicCryptoLimit);
