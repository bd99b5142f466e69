// Names for the workstations themselves: the host name a workstation gives in its DHCP
// requests (seen on the wire by the capture thread), else the reverse-DNS name of its
// address (looked up by the name resolver). The database writer asks it for the name
// to put in Workstation_Name while that column still holds the address.
//
// DHCP names are kept by the requesting hardware address as well as by address: a
// client often names itself in one request (DISCOVER) and asks for its address in
// another without the name. Both tables are bounded, the oldest entries going first.
// Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/IpAddress.h"

class TWorkstationNames {
 public:
  using TMac = std::array<uint8_t, 6>;
  static constexpr size_t kDefaultCapacity = 16384;
  // A reverse name (or the lack of one) is asked again after this long.
  static constexpr uint32_t kReverseLifeMs = 3600 * 1000;

  explicit TWorkstationNames(size_t capacity = kDefaultCapacity);

  // A DHCP request: the client's hardware address when it has one, the address it has
  // or asks for (ciaddr, option 50) when it gives one, and its host name (option 12 or
  // 81; empty when it sends none). A request without a name names its address by the
  // name its hardware address gave before.
  void NoteDhcpRequest(const std::optional<TMac>& mac, const std::optional<TIpAddress>& address,
                       std::string_view hostName);

  // The resolver's answer for an address: its reverse-DNS name, or the address text
  // itself when it has none (then the address keeps no name, and is not asked again
  // for an hour).
  void NoteReverseName(const TIpAddress& address, const std::string& name, uint32_t nowTick);

  // The DHCP name of the address, else its reverse-DNS name, else nothing.
  std::optional<std::string> NameOf(const TIpAddress& address) const;

  // Whether the resolver should look the address up: it has no DHCP name and no reverse
  // answer younger than an hour.
  bool WantsReverseLookup(const TIpAddress& address, uint32_t nowTick) const;

 private:
  struct MacHash {
    size_t operator()(const TMac& m) const {
      uint64_t v = 0;
      for (uint8_t b : m) v = (v << 8) | b;
      return static_cast<size_t>(v * 0x9E3779B97F4A7C15ull);
    }
  };
  struct Reverse {
    std::string name;  // empty: the address has no reverse entry
    uint32_t asked;
  };
  // A map with a bound: past the capacity the key inserted first is dropped.
  template <class K, class V, class H>
  struct Bounded {
    std::unordered_map<K, V, H> map;
    std::deque<K> order;
    void Put(const K& key, V value, size_t capacity) {
      auto [it, inserted] = map.insert_or_assign(key, std::move(value));
      if (!inserted) return;
      order.push_back(key);
      while (map.size() > capacity && !order.empty()) {
        map.erase(order.front());
        order.pop_front();
      }
    }
  };

  const size_t capacity_;
  mutable std::mutex lock_;
  Bounded<TMac, std::string, MacHash> byMac_;
  Bounded<TIpAddress, std::string, TIpAddressHash> byAddress_;
  Bounded<TIpAddress, Reverse, TIpAddressHash> reverse_;
};
