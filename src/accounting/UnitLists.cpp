// TrafficList: per-host, per-hour traffic records in list order with an index by
// (host, date, hour) so that a packet finds its record in constant time.
#include "accounting/UnitLists.h"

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
  const int32_t hour = static_cast<int32_t>(std::floor((now - date) * 24.0));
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
