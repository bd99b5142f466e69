// The Ethernet address tables of the IPv6 workstation mapping.
#include "accounting/UnitWorkstationMacs.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

uint64_t MacKey(const uint8_t* mac) {
  uint64_t k = 0;
  for (int i = 0; i < 6; ++i) k = (k << 8) | mac[i];
  return k;
}

}  // namespace

TWorkstationMacs::TWorkstationMacs(size_t hosts) {
  const size_t slots = std::bit_ceil(std::max<size_t>(hosts, kProbe));
  byMac_.resize(slots);
  byHost_.resize(slots);
  mask_ = slots - 1;
}

size_t TWorkstationMacs::HomeOf(uint64_t key) const {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
}

// The slot of the key within its neighbourhood: the one holding it, else a free one,
// else the one seen longest ago.
template <class Slot, class Match>
Slot& TWorkstationMacs::Place(std::vector<Slot>& slots, uint64_t key, Match match) {
  const size_t home = HomeOf(key);
  Slot* oldest = nullptr;
  Slot* freeSlot = nullptr;
  for (size_t i = 0; i < kProbe; ++i) {
    Slot& s = slots[(home + i) & mask_];
    if (!s.used) {
      if (!freeSlot) freeSlot = &s;
      continue;
    }
    if (match(s)) return s;
    if (!oldest || s.seen < oldest->seen) oldest = &s;
  }
  return freeSlot ? *freeSlot : *oldest;
}

void TWorkstationMacs::Learn(const uint8_t* mac, uint32_t v4) {
  if (mac[0] & 1) return;  // a group address names no host
  TByHost& host = Place(byHost_, v4, [&](const TByHost& s) { return s.v4 == v4; });
  // The usual case, a host seen again with its address: nothing to change.
  if (host.used && host.v4 == v4 && std::memcmp(host.mac.data(), mac, 6) == 0) {
    host.seen = ++clock_;
    return;
  }
  host.used = true;
  host.v4 = v4;
  std::memcpy(host.mac.data(), mac, 6);
  host.seen = ++clock_;
  const uint64_t key = MacKey(mac);
  TByMac& byMac = Place(byMac_, key, [&](const TByMac& s) { return MacKey(s.mac.data()) == key; });
  byMac.used = true;
  std::memcpy(byMac.mac.data(), mac, 6);
  byMac.v4 = v4;
  byMac.seen = clock_;
}

std::optional<uint32_t> TWorkstationMacs::Find(const uint8_t* mac) const {
  const uint64_t key = MacKey(mac);
  const size_t home = HomeOf(key);
  for (size_t i = 0; i < kProbe; ++i) {
    const TByMac& s = byMac_[(home + i) & mask_];
    if (!s.used || MacKey(s.mac.data()) != key) continue;
    // The host must still be at this Ethernet address.
    const size_t hostHome = HomeOf(s.v4);
    for (size_t j = 0; j < kProbe; ++j) {
      const TByHost& h = byHost_[(hostHome + j) & mask_];
      if (h.used && h.v4 == s.v4) {
        if (std::memcmp(h.mac.data(), mac, 6) == 0) return s.v4;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}
