// Packets per second through the capture handler and the processing cycle with many
// TCP connections open at once. Frames come from memory (headers only, as a capture
// with a short snapshot length delivers them, total length 1500) in bursts to randomly
// chosen connections; the processing cycle runs every 500 ms of clock time, the clock
// moving 1 ms per 5,000 packets.
//
//   accounting_handler_bench [packets] [--burst N] [--connections N] [--system-clock] [--runs N]
//                            [--no-look-ahead] [--no-names]
//
// --burst N: packets per visit to a connection (default 8, a TCP window's segments and
// their ACKs; 1 = every packet to a random connection, the worst case for the caches).
// --system-clock: read the real clock per packet instead of a manual one.
// --no-look-ahead: hand frames over without the capture loop's hint about the next one.
// --no-names: the handler without name sources (as before server names were read);
// by default they are set with every switch on, as the service runs.
// --runs N: runs per number of connections (default 3); the median is printed, with
// the slowest and fastest beside it, since one run on a shared machine is noisy.
//
// Times are the thread's CPU time (packets per second on one core). Prints one line per
// number of connections and the ratio of the largest to the
// smallest. Build it in Release (no sanitizers) for meaningful figures.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "accounting/TestFrames.h"
#include "accounting/TestLogger.h"
#include "accounting/UnitNameSources.h"
#include "accounting/UnitPacketAccounting.h"
#include "accounting/UnitProcessCycle.h"

using namespace testframes;

namespace {

constexpr uint32_t kPacketsPerMs = 5000;
constexpr uint64_t kAheadFrames = TPacketAccounting::kLookAheadFrames;
constexpr uint32_t kFrameBytes = 54;  // IPv4 and TCP headers plus 14 payload bytes

struct Result {
  double packetsPerSecond;
  size_t connections;
  size_t trafficRecords;
  uint64_t retired;
};

// CPU time of this thread: the figure is per core even when the machine is busy.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Result Run(size_t connections, uint64_t packets, uint32_t burst, bool systemClock, bool lookAhead, bool withNames) {
  platform::ManualClock manual(1000, 45000.25);
  const platform::Clock& clock =
      systemClock ? static_cast<const platform::Clock&>(platform::DefaultClock()) : manual;
  TConnectionList list;
  TTrafficList traffic;
  TConnectionQueue resolveQueue;
  TestLogger logger;
  TPacketAccounting handler(list, traffic, clock);
  handler.SetLocalNet(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0));
  TNameSources names;
  if (withNames) handler.SetNameSources(&names);
  // The look-ahead runs are compared with plain ones at every connection count.
  if (lookAhead) handler.SetHintsFrom(0);

  // 1,000 workstations sharing the connections, to 5,000 servers on port 443.
  const size_t hosts = 1000;
  const size_t servers = 5000;
  std::vector<uint8_t> frames(connections * 2 * kFrameBytes);
  const std::string data(14, 'x');
  for (size_t i = 0; i < connections; ++i) {
    const size_t h = i % hosts;
    const uint32_t host = Ip(10, 1, static_cast<uint8_t>(h / 250), static_cast<uint8_t>(1 + h % 250));
    const uint16_t port = static_cast<uint16_t>(10000 + i / hosts);
    const size_t s = (i * 7919) % servers;
    const uint32_t server = Ip(198, 18, static_cast<uint8_t>(s / 250), static_cast<uint8_t>(1 + s % 250));
    auto syn = TcpPacket(host, port, server, 443, kSyn);
    auto synAck = TcpPacket(server, 443, host, port, kSyn | kAck);
    handler.CaptureIP(syn.data(), static_cast<uint32_t>(syn.size()));
    handler.CaptureIP(synAck.data(), static_cast<uint32_t>(synAck.size()));
    auto out = TcpPacket(host, port, server, 443, kAck, data);
    auto in = TcpPacket(server, 443, host, port, kAck | kPsh, data);
    Put16(out, 2, 1500);
    Put16(in, 2, 1500);
    std::memcpy(&frames[(2 * i) * kFrameBytes], out.data(), kFrameBytes);
    std::memcpy(&frames[(2 * i + 1) * kFrameBytes], in.data(), kFrameBytes);
  }

  // The capture buffer: frames one behind the other, as the capture thread reads them.
  // Each burst is one random connection's packets: burst - burst/4 data segments in,
  // the rest ACKs out (burst 1: every packet goes to a random connection).
  std::mt19937_64 rng(42);
  const size_t streamFrames = size_t{1} << 20;
  std::vector<uint8_t> stream(streamFrames * kFrameBytes);
  for (size_t n = 0; n < streamFrames;) {
    const size_t c = rng() % connections;
    for (uint32_t b = 0; b < burst && n < streamFrames; ++b, ++n) {
      const bool out = burst > 1 && b >= burst - burst / 4;
      std::memcpy(&stream[n * kFrameBytes], &frames[(2 * c + (out ? 0 : 1)) * kFrameBytes], kFrameBytes);
    }
  }

  uint64_t retired = 0;
  const double start = ThreadSeconds();
  uint32_t sinceTick = 0;
  uint32_t msSinceCycle = 0;
  for (uint64_t n = 0; n < packets; ++n) {
    // The capture loop's look-ahead: a hint for a frame a few ahead, then this one.
    if (lookAhead) handler.Prefetch(&stream[((n + kAheadFrames) & (streamFrames - 1)) * kFrameBytes], kFrameBytes);
    handler.CaptureIP(&stream[(n & (streamFrames - 1)) * kFrameBytes], kFrameBytes);
    if (++sinceTick == kPacketsPerMs) {
      sinceTick = 0;
      manual.Advance(1);
      if (++msSinceCycle == 500) {
        msSinceCycle = 0;
        retired += ProcessConnections(list, resolveQueue, clock, logger).HandedOn;
      }
    }
  }
  const double seconds = ThreadSeconds() - start;
  return {static_cast<double>(packets) / seconds, list.Count(), traffic.Count(), retired};
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t packets = 50'000'000;
  bool systemClock = false;
  bool lookAhead = true;
  bool withNames = true;
  uint32_t burst = 8;
  int runs = 3;
  std::vector<size_t> sizes{1000, 10000, 100000};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--system-clock") == 0) {
      systemClock = true;
    } else if (std::strcmp(argv[i], "--no-look-ahead") == 0) {
      lookAhead = false;
    } else if (std::strcmp(argv[i], "--no-names") == 0) {
      withNames = false;
    } else if (std::strcmp(argv[i], "--connections") == 0 && i + 1 < argc) {
      sizes = {static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10))};
    } else if (std::strcmp(argv[i], "--burst") == 0 && i + 1 < argc) {
      burst = static_cast<uint32_t>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      packets = std::strtoull(argv[i], nullptr, 10);
    }
  }
  std::printf("capture handler + processing cycle, %llu packets per run, bursts of %u, %s clock, %s, %s, median of %d runs\n",
              static_cast<unsigned long long>(packets), burst, systemClock ? "system" : "manual",
              lookAhead ? "look-ahead" : "no look-ahead", withNames ? "names on" : "no names", runs);
  double first = 0, last = 0;
  for (size_t connections : sizes) {
    std::vector<Result> results;
    for (int i = 0; i < runs; ++i) results.push_back(Run(connections, packets, burst, systemClock, lookAhead, withNames));
    std::sort(results.begin(), results.end(),
              [](const Result& a, const Result& b) { return a.packetsPerSecond < b.packetsPerSecond; });
    const Result& r = results[results.size() / 2];
    std::printf("%7zu connections: %12.0f packets/s (runs %.0f..%.0f; %zu open, %zu traffic records, %llu retired)\n",
                connections, r.packetsPerSecond, results.front().packetsPerSecond, results.back().packetsPerSecond,
                r.connections, r.trafficRecords, static_cast<unsigned long long>(r.retired));
    if (!first) first = r.packetsPerSecond;
    last = r.packetsPerSecond;
  }
  if (sizes.size() > 1) std::printf("ratio %zu / %zu connections: %.2f\n", sizes.back(), sizes.front(), last / first);
  return 0;
}
