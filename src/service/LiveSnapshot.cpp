// The Now page's snapshot of the main module's lists.
#include "service/LiveSnapshot.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "accounting/UnitMain.h"
#include "common/IpAddress.h"
#include "platform/Clock.h"

namespace {

// What is copied under the connection list's lock: numbers only (the host name is a
// short string copy when it is known).
struct TRawConnection {
  TIpAddress Local, Remote;
  uint16_t RemotePort;
  uint64_t Recv, Sent;
  double Since;
  std::string Host;
};

}  // namespace

// The traffic records kept are those whose date and hour equal the hour of snapshot.Now, so the
// list and the time the snapshot reports describe the same instant.
TLiveSnapshot TakeLiveSnapshot(TmodMain& main, const platform::Clock& clock) {
  TLiveSnapshot snapshot;
  snapshot.Available = true;
  snapshot.Now = clock.Now();
  snapshot.Tick = clock.TickCount();
  snapshot.Packets = main.SnifferModule().PacketsSeen();
  const TTrafficHour hour = TrafficHourAt(snapshot.Now);

  std::vector<TLiveTraffic> traffic;
  {
    main.TrafficList().ForEach([&](const TTrafficRecord& r) {
      if (r.TrafficDate != hour.Date || r.TrafficHour != hour.Hour) return;
      // Each entry's received and sent totals add the ICMP, TCP and UDP counters of one record.
      traffic.push_back({r.UserName, r.IcmpRecv + r.TcpRecv + r.UdpRecv, r.IcmpSent + r.TcpSent + r.UdpSent});
    });
  }
  // Several records of one workstation (another user) add up.
  std::sort(traffic.begin(), traffic.end(), [](const auto& a, const auto& b) { return a.Address < b.Address; });
  // After sorting by Address, records of one address sit next to each other, so comparing with
  // back() folds each run into one entry. For example, two records of one address with Recv 100
  // and 50 become a single entry with Recv 150.
  for (auto& t : traffic) {
    if (!snapshot.Traffic.empty() && snapshot.Traffic.back().Address == t.Address) {
      snapshot.Traffic.back().Recv += t.Recv;
      snapshot.Traffic.back().Sent += t.Sent;
    } else {
      snapshot.Traffic.push_back(std::move(t));
    }
  }

  std::vector<TRawConnection> open;
  {
    TConnectionList& list = main.ConnectionList();
    std::lock_guard lock(list.Lock());
    // The reserve uses the list's full count, so it is an upper bound: closed records are skipped
    // below.
    open.reserve(list.Count());
    list.ForEach([&](const TConnectionRecord& r) {
      if (r.State == csClosed) return;
      open.push_back({r.LocalAddr, r.RemoteAddr, r.RemotePort, r.BytesRecv, r.BytesSent, r.AccessTime,
                      r.HostName.value_or(std::string())});
    });
  }
  // OpenConnections counts every open connection, including those beyond the ones shown.
  snapshot.OpenConnections = open.size();
  // For example, with 350 open connections shown is 200; with 150 open it is 150.
  const size_t shown = std::min(open.size(), kLiveConnectionsShown);
  // partial_sort puts the `shown` busiest connections (by Recv plus Sent) first, in descending
  // order, and leaves the rest unordered. This costs less than sorting the whole list.
  std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(shown), open.end(),
                    [](const auto& a, const auto& b) { return a.Recv + a.Sent > b.Recv + b.Sent; });
  for (size_t i = 0; i < shown; ++i) {
    const TRawConnection& r = open[i];
    snapshot.Connections.push_back(
        {AddressText(r.Local), AddressText(r.Remote), r.RemotePort, r.Host, r.Recv, r.Sent, r.Since});
  }
  return snapshot;
}
