// The table of names the workstations asked for, with its life and size bounds.
#include "accounting/UnitDnsAnswerNames.h"

#include <algorithm>
#include <vector>

TDnsAnswerNames::TDnsAnswerNames(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void TDnsAnswerNames::Add(const TIpAddress& workstation, const TIpAddress& address, std::string_view name,
                          uint32_t ttlSeconds, uint32_t nowTick) {
  if (name.empty()) return;
  const uint32_t life =
      std::clamp<uint64_t>(uint64_t{ttlSeconds} * 1000, kMinLifeMs, kMaxLifeMs);
  std::lock_guard lock(lock_);
  Purge(nowTick);
  const Key key{workstation, address};
  Entry& e = entries_[key];
  e.name.assign(name);
  e.inserted = nowTick;
  e.lifeMs = life;
  order_.emplace_back(key, nowTick);
  while (entries_.size() > capacity_ && !order_.empty()) {
    auto [oldKey, inserted] = order_.front();
    order_.pop_front();
    auto it = entries_.find(oldKey);
    if (it != entries_.end() && it->second.inserted == inserted && !(oldKey == key)) entries_.erase(it);
  }
  // Repeated answers for one pair leave items behind in order_; keep it near the size
  // of the table.
  if (order_.size() > 2 * capacity_ + 64) Compact();
}

std::optional<std::string> TDnsAnswerNames::Find(const TIpAddress& workstation, const TIpAddress& address,
                                                 uint32_t startTick, uint32_t nowTick) {
  std::lock_guard lock(lock_);
  Purge(nowTick);
  auto it = entries_.find(Key{workstation, address});
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  // Distances on the wrapping tick: after the answer, or before it.
  const uint32_t after = startTick - e.inserted;
  const uint32_t before = e.inserted - startTick;
  if (after < e.lifeMs || before <= e.lifeMs) return e.name;
  return std::nullopt;
}

size_t TDnsAnswerNames::Count() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

void TDnsAnswerNames::Purge(uint32_t nowTick) {
  // order_ is oldest first; the longest an entry lives is kMaxLifeMs + kKeepOpenMs, so
  // the walk stops at the first item younger than its own entry's end.
  while (!order_.empty()) {
    const auto& [key, inserted] = order_.front();
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.inserted != inserted) {
      order_.pop_front();  // replaced or evicted since
      continue;
    }
    if (nowTick - inserted < it->second.lifeMs + kKeepOpenMs) break;
    entries_.erase(it);
    order_.pop_front();
  }
}

void TDnsAnswerNames::Compact() {
  std::deque<std::pair<Key, uint32_t>> kept;
  for (auto& item : order_) {
    auto it = entries_.find(item.first);
    if (it != entries_.end() && it->second.inserted == item.second) kept.push_back(item);
  }
  order_.swap(kept);
}
