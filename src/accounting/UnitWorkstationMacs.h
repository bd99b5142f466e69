// Which workstation an IPv6 packet belongs to. A dual-stack PC sends IPv6 from several
// addresses (temporary privacy addresses change daily), but its Ethernet address stays:
// the capture handler learns each local IPv4 host's Ethernet address from the local
// side of its IPv4 frames and counts an IPv6 packet for the IPv4 host last seen with
// the packet's local Ethernet address, so the PC stays one workstation.
//
// Two bounded tables, Ethernet address -> IPv4 host and IPv4 host -> Ethernet address;
// an answer needs both to agree, so a host that gave its IPv4 address up (another
// Ethernet address took it over) is no longer named by it. Only the capture thread uses
// them; no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class TWorkstationMacs {
 public:
  // Room for this many hosts in each table; when a neighbourhood of slots is full, the
  // entry seen longest ago gives way.
  explicit TWorkstationMacs(size_t hosts = 4096);

  // The local IPv4 host v4 (host order) was seen with this Ethernet address (6 bytes).
  // Group addresses (multicast, broadcast) are ignored.
  void Learn(const uint8_t* mac, uint32_t v4);
  // The IPv4 host last seen with this Ethernet address, while that host's own last
  // Ethernet address is still this one.
  std::optional<uint32_t> Find(const uint8_t* mac) const;

 private:
  using TMac = std::array<uint8_t, 6>;
  struct TByMac {
    TMac mac;
    bool used = false;
    uint32_t v4 = 0;
    uint64_t seen = 0;
  };
  struct TByHost {
    uint32_t v4 = 0;
    bool used = false;
    TMac mac;
    uint64_t seen = 0;
  };
  static constexpr size_t kProbe = 8;  // slots looked at from a key's home

  size_t HomeOf(uint64_t key) const;
  template <class Slot, class Match>
  Slot& Place(std::vector<Slot>& slots, uint64_t key, Match match);

  std::vector<TByMac> byMac_;
  std::vector<TByHost> byHost_;
  size_t mask_;
  uint64_t clock_ = 0;  // counts learns: the age of an entry
};
