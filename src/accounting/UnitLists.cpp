// ConnectionList and TrafficList: records in list order with a hash index beside each,
// so that a packet finds its records in constant time whatever the number of hosts and
// open connections.
#include "accounting/UnitLists.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/UnitMisc.h"

namespace {

// The hash a traffic record is filed under. For an IPv4 host it is one-to-one: the host
// in the high half, the day number and hour in the low half (TTrafficList::KeyOf4, which
// the capture handler works out from the 32-bit address); an IPv6 host mixes in all of
// its address.
uint64_t TrafficKey(const TIpAddress& host, double date, int32_t hour) {
  if (host.IsV4()) [[likely]]
    return TTrafficList::KeyOf4(host.V4(), TTrafficHour{date, hour});
  using namespace addrwords;
  return (Word1(host) ^ std::rotl(Word0(host) * 0x9E3779B97F4A7C15ull, 32)) ^
         (TTrafficList::DateHourBits(date, hour) << 32);
}
uint64_t TrafficKey(const TTrafficRecord& r) { return TrafficKey(r.HostAddr, r.TrafficDate, r.TrafficHour); }

// Removes records from a list in one pass, keeping the order of the rest; take(r)
// says which go. Returns them in list order.
template <class Ptr, class Take, class Index, class KeyOf>
std::vector<Ptr> Extract(std::vector<Ptr>& records, Index& index, Take take, KeyOf keyOf) {
  std::vector<Ptr> out;
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (take(*records[i])) {
      index.Erase(keyOf(*records[i]), records[i].get());
      out.push_back(std::move(records[i]));
    } else {
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
    }
  }
  records.resize(kept);
  return out;
}

}  // namespace

TTrafficHour TrafficHourOf(const platform::Clock& clock) { return TrafficHourAt(clock.Now()); }

TTrafficHour TrafficHourAt(double now) {
  const double date = std::floor(now);
  // Rounded to whole milliseconds as date-times are decoded everywhere else:
  // 10:00:00.000 is a few ulps short of 10/24 of a day and would otherwise count in
  // hour 9.
  const int64_t ms = std::llround((now - date) * 86400000.0);
  return {date, static_cast<int32_t>(std::min<int64_t>(ms / 3600000, 23))};
}

TTrafficHour TTrafficHourCache::Of(double now) {
  if (now >= from_ && now < until_) return hour_;
  hour_ = TrafficHourAt(now);
  from_ = now;
  // Both TrafficHourAt steps only grow with the date-time, so every value from now up to
  // a millisecond short of the next hour's start (still before midnight, so the date
  // stays) has this hour. Going back in time leaves the stretch and is worked out anew.
  until_ = hour_.Date + (static_cast<double>(hour_.Hour + 1) * 3600000.0 - 1.0) / 86400000.0;
  return hour_;
}

// ---------------------------------------------------------------------------
// TrafficList

void TTrafficList::AddTraffic(const TIpAddress& host, uint8_t protocol, uint64_t recv, uint64_t sent,
                              const platform::Clock& clock) {
  AddTraffic(host, TrafficHourOf(clock), protocol, recv, sent, clock);
}

void TTrafficList::AddTraffic(const TIpAddress& host, const TTrafficHour& at, uint8_t protocol,
                              uint64_t recv, uint64_t sent, const platform::Clock& clock) {
  AddTraffic(host, TrafficKey(host, at.Date, at.Hour), at, protocol, recv, sent, clock);
}

uint64_t TTrafficList::KeyOf(const TIpAddress& host, const TTrafficHour& at) {
  return TrafficKey(host, at.Date, at.Hour);
}

inline void TTrafficList::AddTo(TTrafficRecord& rec, uint8_t protocol, uint64_t recv, uint64_t sent) {
  switch (protocol) {
    case 1: rec.IcmpRecv += recv; rec.IcmpSent += sent; break;
    case 6: rec.TcpRecv += recv; rec.TcpSent += sent; break;
    case 17: rec.UdpRecv += recv; rec.UdpSent += sent; break;
    default: break;
  }
}

void TTrafficList::AddTraffic(const TIpAddress& host, uint64_t key, const TTrafficHour& at, uint8_t protocol,
                              uint64_t recv, uint64_t sent, const platform::Clock& clock) {
  if (host.IsV4()) {
    AddTraffic4(host.V4(), key, at, protocol, recv, sent, clock);
    return;
  }
  std::lock_guard lock(mutex_);
  // One record per host, date and hour is ever in the list, so the first match is the
  // only one.
  TTrafficRecord* rec = index_.Find(key, [&](const TTrafficRecord& r) {
    return addrwords::Same(r.HostAddr, host) && r.TrafficHour == at.Hour && r.TrafficDate == at.Date;
  });
  if (!rec) rec = Append(host, key, at, clock);
  AddTo(*rec, protocol, recv, sent);
}

void TTrafficList::AddTraffic4(uint32_t host, uint64_t key, const TTrafficHour& at, uint8_t protocol,
                               uint64_t recv, uint64_t sent, const platform::Clock& clock) {
  std::lock_guard lock(mutex_);
  // An IPv4 host's key is one-to-one among IPv4 hosts (KeyOf4): any IPv4 record with it
  // is the one.
  TTrafficRecord* rec = index_.Find(key, [](const TTrafficRecord& r) { return r.HostIsV4; });
  if (!rec) rec = Append(TIpAddress::FromV4(host), key, at, clock);
  AddTo(*rec, protocol, recv, sent);
}

TTrafficRecord* TTrafficList::Append(const TIpAddress& host, uint64_t key, const TTrafficHour& at,
                                     const platform::Clock& clock) {
  auto fresh = std::make_unique<TTrafficRecord>();
  fresh->TrafficDate = at.Date;
  fresh->TrafficHour = at.Hour;
  fresh->HostAddr = host;
  fresh->HostIsV4 = host.IsV4();
  fresh->UserName = AddressText(host);
  fresh->UserDomain = "DOMAIN";
  fresh->CreatedTick = clock.TickCount();
  TTrafficRecord* rec = fresh.get();
  records_.push_back(std::move(fresh));
  if (index_.Crowded(records_.size())) {
    index_.Reset(index_.Capacity() * 2);
    for (const auto& r : records_) index_.Insert(TrafficKey(*r), r.get());
  } else {
    index_.Insert(key, rec);
  }
  return rec;
}

void TTrafficList::Prefetch(const TIpAddress& host, const TTrafficHour& at) const {
  index_.Prefetch(TrafficKey(host, at.Date, at.Hour));
}

std::vector<TrafficPtr> TTrafficList::TakeOlderThan(uint32_t nowTick, uint32_t ageMs) {
  std::lock_guard lock(mutex_);
  return Extract(
      records_, index_,
      [&](const TTrafficRecord& r) { return static_cast<uint32_t>(nowTick - r.CreatedTick) > ageMs; },
      [](const TTrafficRecord& r) { return TrafficKey(r); });
}

std::vector<TrafficPtr> TTrafficList::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<TrafficPtr> out = std::move(records_);
  records_.clear();
  index_.Reset(index_.Capacity());
  return out;
}

size_t TTrafficList::Count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

// ---------------------------------------------------------------------------
// ConnectionList

TConnectionRecord* TConnectionList::FindConnection(const TConnectionKey& key, uint64_t hash) const {
  return index_.Find(hash, [&](const TConnectionRecord& r) { return r.State != csClosed && r.HasKey(key); });
}

TConnectionRecord* TConnectionList::FindConnection4(uint64_t hash) const {
  // A record's two addresses are of one family (an IPv6 packet with an IPv4-mapped
  // address is never counted), so its local address tells its kind (Tcp4).
  return index_.Find(hash, [](const TConnectionRecord& r) { return r.State != csClosed && r.Tcp4; });
}

bool TConnectionList::HasClosed(const TConnectionKey& key, uint64_t hash) const {
  return index_.Find(hash, [&](const TConnectionRecord& r) { return r.State == csClosed && r.HasKey(key); });
}

bool TConnectionList::HasClosed4(uint64_t hash) const {
  return index_.Find(hash, [](const TConnectionRecord& r) { return r.State == csClosed && r.Tcp4; });
}

TConnectionRecord* TConnectionList::NewConnection(const TIpAddress& localAddr, const TIpAddress& remoteAddr,
                                                  uint16_t localPort, uint16_t remotePort,
                                                  const platform::Clock& clock, uint8_t transport) {
  records_.push_back(MakeConnection(localAddr, remoteAddr, localPort, remotePort, clock, transport));
  TConnectionRecord* rec = records_.back().get();
  rec->ListSlot = static_cast<uint32_t>(records_.size() - 1);
  hot_.push_back({rec->LastTick, rec->State});
  ++live_;
  if (index_.Crowded(live_)) {
    // Re-inserting front to back keeps probe order equal to list order.
    index_.Reset(index_.Capacity() * 2);
    for (const auto& r : records_)
      if (r) index_.Insert(IndexHash(r->Key()), r.get());
  } else {
    index_.Insert(IndexHash(rec->Key()), rec);
  }
  return rec;
}

void TTrafficList::ForEach(const std::function<void(const TTrafficRecord&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) visit(*r);
}

TConnectionRecord& TConnectionList::operator[](size_t index) const {
  if (live_ == records_.size()) return *records_[index];
  for (const auto& r : records_) {
    if (r && index-- == 0) return *r;
  }
  return *records_.at(records_.size());  // past the end: throws
}

void TConnectionList::Settle(size_t i, const TConnectionRecord* before, uint64_t beforeKey) {
  TConnectionRecord* now = records_[i].get();
  if (now == before) return;
  index_.Erase(beforeKey, before);
  if (now) {
    index_.Insert(IndexHash(now->Key()), now);
    now->ListSlot = static_cast<uint32_t>(i);
    Sync(now);
  } else {
    hot_[i].State = kHole;
    --live_;
  }
}

void TConnectionList::CloseUpHoles(bool always) {
  const size_t holes = records_.size() - live_;
  if (holes == 0 || (!always && holes <= live_)) return;
  size_t kept = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (!records_[i]) continue;
    if (kept != i) {
      records_[kept] = std::move(records_[i]);
      records_[kept]->ListSlot = static_cast<uint32_t>(kept);
      hot_[kept] = hot_[i];
    }
    ++kept;
  }
  records_.resize(kept);
  hot_.resize(kept);
}

void TConnectionList::Sweep(const std::function<void(ConnectionPtr& record)>& visit) {
  SweepSelected([](const TConnectionHot& hot) { return hot.State != kHole; }, visit);
  CloseUpHoles(true);
}
