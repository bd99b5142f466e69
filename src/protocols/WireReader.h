// A bounds-checked cursor over a byte span, shared by the wire-format decoders of this
// folder. Every read either succeeds whole or leaves the cursor where it was and says
// so, so a decoder that checks each result can never read past the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class TWireReader {
 public:
  explicit TWireReader(std::span<const uint8_t> bytes) : Bytes_(bytes) {}

  size_t Position() const { return Pos_; }
  size_t Left() const { return Bytes_.size() - Pos_; }
  bool AtEnd() const { return Pos_ == Bytes_.size(); }

  bool U8(uint8_t& v) {
    if (Left() < 1) return false;
    v = Bytes_[Pos_++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (Left() < 2) return false;
    v = static_cast<uint16_t>((Bytes_[Pos_] << 8) | Bytes_[Pos_ + 1]);
    Pos_ += 2;
    return true;
  }
  bool U24(uint32_t& v) {
    if (Left() < 3) return false;
    v = (static_cast<uint32_t>(Bytes_[Pos_]) << 16) | (static_cast<uint32_t>(Bytes_[Pos_ + 1]) << 8) |
        Bytes_[Pos_ + 2];
    Pos_ += 3;
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = (static_cast<uint32_t>(Bytes_[Pos_]) << 24) | (static_cast<uint32_t>(Bytes_[Pos_ + 1]) << 16) |
        (static_cast<uint32_t>(Bytes_[Pos_ + 2]) << 8) | Bytes_[Pos_ + 3];
    Pos_ += 4;
    return true;
  }
  // A QUIC variable-length integer (RFC 9000, 16): the top two bits of the first byte
  // give its length, 1, 2, 4 or 8 bytes.
  bool VarInt(uint64_t& v) {
    if (Left() < 1) return false;
    const size_t n = size_t{1} << (Bytes_[Pos_] >> 6);
    if (Left() < n) return false;
    v = Bytes_[Pos_] & 0x3F;
    for (size_t i = 1; i < n; ++i) v = (v << 8) | Bytes_[Pos_ + i];
    Pos_ += n;
    return true;
  }
  // The next n bytes as a span of the same storage.
  bool Take(size_t n, std::span<const uint8_t>& out) {
    if (Left() < n) return false;
    out = Bytes_.subspan(Pos_, n);
    Pos_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (Left() < n) return false;
    Pos_ += n;
    return true;
  }
  // The bytes from the cursor to the end.
  std::span<const uint8_t> Rest() const { return Bytes_.subspan(Pos_); }

 private:
  std::span<const uint8_t> Bytes_;
  size_t Pos_ = 0;
};
