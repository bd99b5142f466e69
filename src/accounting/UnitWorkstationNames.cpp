// The workstation name table: DHCP names by hardware address and address, reverse names.
#include "accounting/UnitWorkstationNames.h"

#include <algorithm>

// A capacity of 0 is raised to 1, because Bounded::Put would otherwise erase each entry right
// after inserting it.
TWorkstationNames::TWorkstationNames(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void TWorkstationNames::NoteDhcpRequest(const std::optional<TMac>& mac, const std::optional<TIpAddress>& address,
                                        std::string_view hostName) {
  std::lock_guard lock(lock_);
  std::string name(hostName);
  // A request without a host name borrows the name that its hardware address gave in an earlier
  // request.
  if (name.empty() && mac) {
    auto it = byMac_.map.find(*mac);
    if (it != byMac_.map.end()) name = it->second;
  }
  if (name.empty()) return;
  // The hardware address table is written only from a name the request itself carried, never from
  // a borrowed one.
  if (mac && !hostName.empty()) byMac_.Put(*mac, name, capacity_);
  // Put on a key already present replaces the name but keeps the key's place in the drop order.
  if (address) byAddress_.Put(*address, std::move(name), capacity_);
}

void TWorkstationNames::NoteReverseName(const TIpAddress& address, const std::string& name, uint32_t nowTick) {
  std::lock_guard lock(lock_);
  // An address without a reverse entry comes back as its own text.
  const bool none = name.empty() || name == AddressText(address);
  // An address with no reverse entry is stored with an empty name and its ask time, so NameOf
  // skips it and WantsReverseLookup waits kReverseLifeMs before asking again.
  reverse_.Put(address, Reverse{none ? std::string() : name, nowTick}, capacity_);
}

std::optional<std::string> TWorkstationNames::NameOf(const TIpAddress& address) const {
  std::lock_guard lock(lock_);
  // A DHCP name wins over a reverse-DNS name for the same address.
  if (auto it = byAddress_.map.find(address); it != byAddress_.map.end()) return it->second;
  if (auto it = reverse_.map.find(address); it != reverse_.map.end() && !it->second.name.empty())
    return it->second.name;
  return std::nullopt;
}

bool TWorkstationNames::WantsReverseLookup(const TIpAddress& address, uint32_t nowTick) const {
  std::lock_guard lock(lock_);
  if (byAddress_.map.count(address)) return false;
  auto it = reverse_.map.find(address);
  // Unsigned subtraction gives the elapsed ticks correctly across a wrap of the 32-bit tick.
  return it == reverse_.map.end() || nowTick - it->second.asked >= kReverseLifeMs;
}
