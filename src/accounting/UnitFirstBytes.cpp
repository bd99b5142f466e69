// Putting a stream's first bytes back in order.
#include "accounting/UnitFirstBytes.h"

#include <algorithm>

TFirstBytes::TFirstBytes(uint32_t start, bool startFixed) : start_(start), startFixed_(startFixed) {}

void TFirstBytes::Add(uint32_t seq, const uint8_t* data, size_t len) {
  if (!data || len == 0) return;
  ++pieces_;
  // Sequence numbers wrap: the distance from the start, read as signed. Offsets from a
  // fixed start are never before it.
  int64_t offset = startFixed_ ? int64_t{seq - start_} : int64_t{static_cast<int32_t>(seq - start_)};
  if (offset < 0) {
    const uint64_t back = static_cast<uint64_t>(-offset);
    // A piece from before the start: move the start back to it when it and what is
    // held still fit the limit; otherwise it is older than anything wanted.
    if (back + data_.size() > limit_) {
      if (back >= len) return;
      data += back;  // its tail reaches the start: keep that part
      len -= back;
      offset = 0;
    } else {
      data_.insert(data_.begin(), back, 0);
      have_.insert(have_.begin(), back, false);
      start_ = seq;
      offset = 0;
      contiguous_ = 0;
    }
  }
  if (static_cast<uint64_t>(offset) >= limit_) return;
  const size_t end = std::min<uint64_t>(static_cast<uint64_t>(offset) + len, limit_);
  if (data_.size() < end) {
    data_.resize(end, 0);
    have_.resize(end, false);
  }
  std::copy(data, data + (end - offset), data_.begin() + offset);
  std::fill(have_.begin() + offset, have_.begin() + end, true);
  Recount();
}

void TFirstBytes::SetLimit(uint32_t limit) {
  limit_ = std::min(limit, kMaxBytes);
  if (data_.size() > limit_) {
    data_.resize(limit_);
    have_.resize(limit_);
  }
  contiguous_ = std::min<size_t>(contiguous_, limit_);
}

void TFirstBytes::Recount() {
  // Bytes before contiguous_ have all arrived already.
  while (contiguous_ < have_.size() && have_[contiguous_]) ++contiguous_;
}
