// ConnectionList and TrafficList: records in list order with a hash index beside each,
// so that a packet finds its records in constant time whatever the number of hosts and
// open connections.
#include "accounting/UnitLists.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <list>
#include <unordered_map>

#include "common/UnitMisc.h"

namespace {

struct TrafficKey {
  uint32_t host;
  int32_t date;
  int32_t hour;
  bool operator==(const TrafficKey&) const = default;
};

struct TrafficKeyHash {
  size_t operator()(const TrafficKey& k) const {
    uint64_t v = (static_cast<uint64_t>(k.host) << 32) ^ (static_cast<uint64_t>(k.date) << 5) ^
                 static_cast<uint64_t>(k.hour);
    return std::hash<uint64_t>()(v);
  }
};

}  // namespace

struct TTrafficList::Impl {
  mutable std::recursive_mutex mutex;
  std::list<TrafficPtr> records;
  std::unordered_map<TrafficKey, std::list<TrafficPtr>::iterator, TrafficKeyHash> index;

  void Unindex(const TTrafficRecord& r) {
    index.erase(TrafficKey{r.HostAddr, static_cast<int32_t>(r.TrafficDate), r.TrafficHour});
  }
};

TTrafficList::TTrafficList() : impl_(new Impl) {}
TTrafficList::~TTrafficList() { delete impl_; }

void TTrafficList::AddTraffic(uint32_t host, uint8_t protocol, uint64_t recv, uint64_t sent,
                              const platform::Clock& clock) {
  const double now = clock.Now();
  const double date = std::floor(now);
  // The hour from the time of day rounded to whole milliseconds, as date-times are
  // decoded everywhere else: 10:00:00.000 is a few ulps short of 10/24 of a day and
  // would otherwise count in hour 9.
  const int64_t ms = std::llround((now - date) * 86400000.0);
  const int32_t hour = static_cast<int32_t>(std::min<int64_t>(ms / 3600000, 23));
  const TrafficKey key{host, static_cast<int32_t>(date), hour};

  std::lock_guard lock(impl_->mutex);
  TTrafficRecord* rec;
  auto found = impl_->index.find(key);
  if (found != impl_->index.end()) {
    rec = found->second->get();
  } else {
    auto fresh = std::make_unique<TTrafficRecord>();
    fresh->TrafficDate = date;
    fresh->TrafficHour = hour;
    fresh->HostAddr = host;
    fresh->UserName = IpToText(host);
    fresh->UserDomain = "DOMAIN";
    fresh->CreatedTick = clock.TickCount();
    rec = fresh.get();
    impl_->records.push_back(std::move(fresh));
    impl_->index.emplace(key, std::prev(impl_->records.end()));
  }
  switch (protocol) {
    case 1: rec->IcmpRecv += recv; rec->IcmpSent += sent; break;
    case 6: rec->TcpRecv += recv; rec->TcpSent += sent; break;
    case 17: rec->UdpRecv += recv; rec->UdpSent += sent; break;
    default: break;
  }
}

std::vector<TrafficPtr> TTrafficList::TakeOlderThan(uint32_t nowTick, uint32_t ageMs) {
  std::vector<TrafficPtr> out;
  std::lock_guard lock(impl_->mutex);
  for (auto it = impl_->records.begin(); it != impl_->records.end();) {
    if (static_cast<uint32_t>(nowTick - (*it)->CreatedTick) > ageMs) {
      impl_->Unindex(**it);
      out.push_back(std::move(*it));
      it = impl_->records.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<TrafficPtr> TTrafficList::TakeAll() {
  std::vector<TrafficPtr> out;
  std::lock_guard lock(impl_->mutex);
  for (auto& r : impl_->records) out.push_back(std::move(r));
  impl_->records.clear();
  impl_->index.clear();
  return out;
}

size_t TTrafficList::Count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

// ---------------------------------------------------------------------------
// ConnectionList

namespace {
constexpr size_t kInitialSlots = 1024;  // a power of two
}

TConnectionList::TConnectionList() { Rehash(kInitialSlots); }
TConnectionList::~TConnectionList() = default;

size_t TConnectionList::Home(uint64_t key) const {
  // The key's halves are XORs of address and port, so neighbouring connections differ
  // in few bits; the multiply spreads every bit into the top bits the table uses.
  return static_cast<size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull) >> shift_);
}

TConnectionRecord* TConnectionList::FindConnection(uint64_t key) const {
  for (size_t i = Home(key);; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    if (!s.record) return nullptr;
    if (s.key == key && s.record->State != csClosed) return s.record;
  }
}

TConnectionRecord* TConnectionList::NewConnection(uint32_t localAddr, uint32_t remoteAddr,
                                                  uint16_t localPort, uint16_t remotePort,
                                                  const platform::Clock& clock) {
  // Keep the table at most half full so probe runs stay short.
  if ((records_.size() + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
  records_.push_back(MakeConnection(localAddr, remoteAddr, localPort, remotePort, clock));
  TConnectionRecord* rec = records_.back().get();
  IndexInsert(rec);
  return rec;
}

void TConnectionList::IndexInsert(TConnectionRecord* record) {
  size_t i = Home(record->Key);
  while (slots_[i].record) i = (i + 1) & mask_;
  slots_[i] = Slot{record->Key, record};
}

void TConnectionList::IndexErase(const TConnectionRecord* record, uint64_t key) {
  // The record may already be freed: only its address and key are used.
  size_t i = Home(key);
  while (slots_[i].record != record) {
    // Every listed record is indexed; reaching an empty slot would mean a broken index.
    if (!slots_[i].record) return;
    i = (i + 1) & mask_;
  }
  // Backward-shift deletion: pull later entries of the run into the hole when their
  // home allows it, so no tombstones are needed and no entry passes another of its key.
  size_t hole = i;
  for (size_t j = (hole + 1) & mask_; slots_[j].record; j = (j + 1) & mask_) {
    const size_t home = Home(slots_[j].key);
    // The entry may move to the hole when its home does not lie in (hole, j].
    const bool homeInRange = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!homeInRange) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{0, nullptr};
}

void TConnectionList::Rehash(size_t capacity) {
  slots_.assign(capacity, Slot{0, nullptr});
  mask_ = capacity - 1;
  shift_ = 64 - std::countr_zero(capacity);
  // Re-inserting in list order makes probe order equal list order for every key.
  for (const auto& rec : records_) IndexInsert(rec.get());
}

void TConnectionList::Sweep(const std::function<void(ConnectionPtr& record)>& visit) {
  size_t kept = 0;
  size_t i = 0;
  // After visit: a record that was moved out leaves the index; the rest close up.
  auto settle = [&](const TConnectionRecord* before, uint64_t key) {
    if (records_[i].get() != before) IndexErase(before, key);
    if (records_[i]) {
      if (records_[i].get() != before) IndexInsert(records_[i].get());
      if (kept != i) records_[kept] = std::move(records_[i]);
      ++kept;
    }
  };
  for (; i < records_.size(); ++i) {
    const TConnectionRecord* before = records_[i].get();
    const uint64_t key = before->Key;
    try {
      visit(records_[i]);
    } catch (...) {
      // Keep the list whole: settle this record, close up behind it, pass the error on.
      settle(before, key);
      for (++i; i < records_.size(); ++i) records_[kept++] = std::move(records_[i]);
      records_.resize(kept);
      throw;
    }
    settle(before, key);
  }
  records_.resize(kept);
}
