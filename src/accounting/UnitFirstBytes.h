// The first bytes of a stream put back in order from pieces that arrive out of order,
// twice, or overlapping: the client's first TCP payload by sequence number (for its TLS
// ClientHello), or the CRYPTO data of a QUIC Initial by offset. Bounded by a limit that
// the caller may lower once it knows how much it needs (the TLS record's length); bytes
// past it are not kept.
//
// A connection record holds one of these only while it gathers (a pointer, null
// otherwise), so a connection that is not being named costs no memory for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class TFirstBytes {
 public:
  // Most a TLS ClientHello's first record can need: 5 header bytes and 16 KiB.
  static constexpr uint32_t kMaxBytes = 16384 + 5;

  // For TCP: the start is the sequence number of the first piece seen, and moves back
  // when a piece from before it arrives (the first segment overtaken by the second), as
  // long as everything held still fits the limit. For QUIC offsets: start 0, fixed.
  explicit TFirstBytes(uint32_t start, bool startFixed = false);

  // Adds a piece at sequence number (or offset) seq. Bytes past the limit, and a piece
  // too far before the start to move it back, are left out.
  void Add(uint32_t seq, const uint8_t* data, size_t len);

  // The bytes from the start that have all arrived.
  std::span<const uint8_t> Contiguous() const { return {data_.data(), contiguous_}; }

  // Lowers the limit (never raises it past kMaxBytes); bytes beyond it are dropped.
  void SetLimit(uint32_t limit);
  uint32_t Limit() const { return limit_; }
  // All bytes up to the limit have arrived.
  bool Complete() const { return contiguous_ >= limit_; }

  uint32_t Start() const { return start_; }
  unsigned Pieces() const { return pieces_; }

 private:
  void Recount();

  uint32_t start_;
  bool startFixed_;
  uint32_t limit_ = kMaxBytes;
  unsigned pieces_ = 0;
  size_t contiguous_ = 0;
  std::vector<uint8_t> data_;  // from start_, up to the furthest byte held
  std::vector<bool> have_;     // which of data_ have arrived
};
