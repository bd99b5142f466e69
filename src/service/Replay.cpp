// The replay role: checks the capture file, builds the service's pipeline on packet
// time (timer, writer thread and live capture off), feeds the file through the capture
// component and, at its end, retires and writes everything and prints a summary.
#include "service/Replay.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "accounting/UnitDnsResolver.h"
#include "accounting/UnitMain.h"
#include "capture/Packet32.h"
#include "capture/Pcap.h"
#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/DateTime.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/DbAccess.h"
#include "storage/UnitDbLayer.h"

namespace {

constexpr const char* kUsage =
    "Usage: trawlmeter /replay FILE [/localnet A.B.C.D/BITS] [/localnet6 PREFIX/LEN ...] [/nodns] [/force]";
constexpr int64_t kOffsetBlockSeconds = 900;
// The writer's passes in packet time. Each pass is one transaction (one disk sync), so
// running one at every 500 ms mark would make the disk, not the file, set the pace; the
// rows are the same, since traffic ages are measured in packet time either way.
constexpr uint64_t kWriterPassMs = 10000;

// Log lines go to standard error; a fatal error ends the replay with exit code 1.
class TReplayLogger final : public TEventLogger {
 public:
  void Log(const std::string& text) override {
    std::lock_guard lock(Lock);
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  [[noreturn]] void LogFatal(const std::string& text) override {
    {
      std::lock_guard lock(Lock);
      std::fprintf(stderr, "(FATAL ERROR) %s\n", text.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
};

// "/word" or "-word" (letters, then digits: "/localnet6"); anything else (an absolute
// path among them) is a file name.
bool IsSwitch(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  bool digits = false;
  for (size_t i = 1; i < arg.size(); ++i) {
    const char c = arg[i];
    if (c >= '0' && c <= '9' && i > 1) {
      digits = true;
    } else if (digits || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

bool SwitchIs(const std::string& arg, const char* name) { return IsSwitch(arg) && SameText(arg.substr(1), name); }

// "A.B.C.D/BITS", each field plain decimal digits.
bool ParseLocalNet(const std::string& text, uint32_t& net, uint32_t& mask) {
  uint32_t fields[5] = {};
  size_t field = 0;
  size_t digits = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
      fields[field] = fields[field] * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    const char expected = field < 3 ? '.' : field == 3 ? '/' : '\0';
    if (digits == 0 || c != expected) return false;
    digits = 0;
    if (++field == 5) break;
  }
  if (field != 5 || fields[4] > 32) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (fields[i] > 255) return false;
  }
  mask = fields[4] == 0 ? 0 : ~uint32_t{0} << (32 - fields[4]);
  net = ((fields[0] << 24) | (fields[1] << 16) | (fields[2] << 8) | fields[3]) & mask;
  return true;
}

// Opens the file through the packet library once, so a missing file or one that is not
// an Ethernet capture is a clear message before any database work starts.
bool CheckCaptureFile(const std::string& path, std::string& error) {
  if (!InitializePacket32()) {
    error = std::string("the packet library ") + kPacketLibraryName + " cannot be loaded";
    return false;
  }
  const TPacket32Table& p = Packet32();
  std::string name = "file:" + path;
  LPADAPTER adapter = p.PacketOpenAdapter(name.data());
  if (!adapter) {
    std::string why = p.PacketGetLastOpenError ? p.PacketGetLastOpenError() : "";
    error = "cannot read capture file " + path + (why.empty() ? "" : ": " + why);
    return false;
  }
  TrawlNetType type{};
  const bool ethernet = p.PacketGetNetType(adapter, &type) && type.LinkType == 0;
  p.PacketCloseAdapter(adapter);
  if (!ethernet) {
    error = path + " is not a capture of an Ethernet interface (link type " +
            std::to_string(type.LinkType & 0x7FFFFFFF) + ")";
    return false;
  }
  return true;
}

// The packet time a capture file spans: its earliest and latest time stamps, in Unix
// microseconds. One quick pass over the file through the packet library (no accounting).
struct TFileSpan {
  bool Any = false;
  uint64_t FirstUs = 0, LastUs = 0;
};

void NoteFrameTime(void* user, const TBpfHdr& header, const uint8_t*) {
  auto& span = *static_cast<TFileSpan*>(user);
  const uint64_t us = uint64_t{header.TimestampSec} * 1000000 + header.TimestampUsec;
  span.FirstUs = span.Any ? std::min(span.FirstUs, us) : us;
  span.LastUs = span.Any ? std::max(span.LastUs, us) : us;
  span.Any = true;
}

bool ReadFileSpan(const std::string& path, TFileSpan& span, std::string& error) {
  TPcapPtr handle = PcapOpenLive("file:" + path, false, error);
  if (!handle) return false;
  // Ends at the file's end, at a failed read, or should reads keep delivering nothing.
  for (int idle = 0; idle < 3;) {
    const int frames = PcapRead(*handle, 0, NoteFrameTime, &span);
    if (frames < 0 || PcapEndOfFile(*handle)) break;
    idle = frames == 0 ? idle + 1 : 0;
  }
  return true;
}

// What the database already holds from the packet time of the file: connections begun
// within it and traffic hours it touches. Empty when there is nothing (or no file
// span); otherwise a text for the refusal.
std::string StoredWithinSpan(const std::string& connectionString, const std::string& path) {
  TDbConnection db(connectionString, nullptr, /*readOnly=*/true);
  const auto any = db.Query("SELECT EXISTS (SELECT 1 FROM Connections) OR EXISTS (SELECT 1 FROM Traffic)");
  // An empty database (the usual replay target) needs no pass over the file.
  if (any.Rows.empty() || std::get<int64_t>(any.Rows[0][0]) == 0) return "";
  TFileSpan span;
  std::string error;
  if (!ReadFileSpan(path, span, error) || !span.Any) return "";
  const double from = platform::UnixToLocalDateTime(static_cast<time_t>(span.FirstUs / 1000000),
                                                    static_cast<uint32_t>(span.FirstUs % 1000000));
  const double to = platform::UnixToLocalDateTime(static_cast<time_t>(span.LastUs / 1000000),
                                                  static_cast<uint32_t>(span.LastUs % 1000000));
  // A traffic row stands for its whole hour: the hour of the first packet counts.
  const double fromHour = std::floor(from * 24.0 + 1e-7) / 24.0;
  const auto count = [&](const char* sql, double low) {
    const auto r = db.Query(sql, {{"low", low - 1e-9}, {"high", to + 1e-9}});
    return r.Rows.empty() ? int64_t{0} : std::get<int64_t>(r.Rows[0][0]);
  };
  const int64_t connections =
      count("SELECT COUNT(*) FROM Connections WHERE Access_Time BETWEEN :low AND :high", from);
  const int64_t traffic =
      count("SELECT COUNT(*) FROM Traffic WHERE Traffic_Date + Traffic_Hour / 24.0 BETWEEN :low AND :high", fromHour);
  if (connections == 0 && traffic == 0) return "";
  return "the database already holds measurements from the time of this file (" + platform::ShortDateTimeText(from) +
         " to " + platform::ShortDateTimeText(to) + ": " + std::to_string(connections) + " connections, " +
         std::to_string(traffic) + " traffic rows); replaying it again would count them twice. Give /force to "
         "store it all the same";
}

struct TReplayState {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
  std::string fileError;     // the file ended early
  std::string captureError;  // an exception ended capture
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> fileBytesSeen{0};  // estimate of the file position, for progress

  void End(std::string* slot, const std::string& text) {
    std::lock_guard g(lock);
    if (slot) *slot = text;
    ended = true;
    changed.notify_all();
  }
};

void WaitWithProgress(TReplayState& state, uint64_t fileSize) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto next = start + std::chrono::seconds(3);
  std::unique_lock g(state.lock);
  while (!state.ended) {
    if (state.changed.wait_until(g, next, [&] { return state.ended; })) break;
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    const uint64_t packets = state.packets.load();
    double percent = fileSize ? 100.0 * static_cast<double>(state.fileBytesSeen.load()) / static_cast<double>(fileSize) : 0;
    if (percent > 100) percent = 100;
    std::fprintf(stderr, "Replay: %llu packets in %.0f seconds, about %.0f%% of the file\n",
                 static_cast<unsigned long long>(packets), seconds, percent);
    next += std::chrono::seconds(5);
  }
}

// Runs the writer's statements on a thread of its own, so the file is read while the
// disk is written. The batches are taken on the capture thread at the marks (so they
// are what a pass there would write) and written in that order; whatever has piled up
// while the writer was busy goes into one transaction. At most a few wait: a writer
// that falls behind holds the capture thread up rather than let memory grow.
class TReplayWriter {
 public:
  explicit TReplayWriter(TDbLayer& writer) : writer_(writer), thread_([this] { Run(); }) {}
  ~TReplayWriter() { Finish(); }
  TReplayWriter(const TReplayWriter&) = delete;
  TReplayWriter& operator=(const TReplayWriter&) = delete;

  void Submit(TDbLayer::TBatch batch) {
    std::unique_lock g(lock_);
    changed_.wait(g, [&] { return pending_.size() + writing_ < kMaxPending; });
    pending_.push_back(std::move(batch));
    changed_.notify_all();
  }
  // Writes what is pending and ends the thread.
  void Finish() {
    {
      std::lock_guard g(lock_);
      finishing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kMaxPending = 8;

  void Run() {
    std::unique_lock g(lock_);
    for (;;) {
      changed_.wait(g, [&] { return finishing_ || !pending_.empty(); });
      if (pending_.empty()) return;
      std::vector<TDbLayer::TBatch> batches = std::move(pending_);
      pending_.clear();
      writing_ = batches.size();  // Submit counts them until they are written
      g.unlock();
      writer_.WriteTaken(std::move(batches));
      g.lock();
      writing_ = 0;
      changed_.notify_all();
    }
  }

  TDbLayer& writer_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TDbLayer::TBatch> pending_;
  size_t writing_ = 0;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace

void TReplayClock::Set(uint64_t unixMicros, uint64_t elapsedMs) {
  const int64_t seconds = static_cast<int64_t>(unixMicros / 1000000);
  const uint32_t micros = static_cast<uint32_t>(unixMicros % 1000000);
  const int64_t block = seconds / kOffsetBlockSeconds;
  if (block != block_) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    block_ = block;
    blockOffset_ = local.tm_gmtoff;
  }
  // The same arithmetic as platform::UnixToLocalDateTime, so the values are identical.
  const double localSeconds = static_cast<double>(seconds) + static_cast<double>(blockOffset_);
  now_.store(platform::kUnixEpochDays + (localSeconds + micros / 1e6) / 86400.0, std::memory_order_relaxed);
  tick_.store(static_cast<uint32_t>(elapsedMs), std::memory_order_relaxed);
}

bool ParseReplayArgs(const std::vector<std::string>& args, TReplayOptions& options, std::string& error) {
  options = TReplayOptions{};
  bool haveFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (SwitchIs(a, "nodns")) {
      options.NoDns = true;
    } else if (SwitchIs(a, "force")) {
      options.Force = true;
    } else if (SwitchIs(a, "localnet")) {
      if (i + 1 >= args.size() || !ParseLocalNet(args[i + 1], options.LocalNet, options.LocalMask)) {
        error = "/localnet needs a subnet as A.B.C.D/BITS";
        return false;
      }
      options.HasLocalNet = true;
      ++i;
    } else if (SwitchIs(a, "localnet6")) {
      const auto prefix = i + 1 < args.size() ? ParsePrefixText(args[i + 1]) : std::nullopt;
      if (!prefix) {
        error = "/localnet6 needs an IPv6 prefix as PREFIX/LEN";
        return false;
      }
      options.LocalPrefixes6.push_back(*prefix);
      ++i;
    } else if (IsSwitch(a)) {
      error = "unknown switch " + a;
      return false;
    } else if (!haveFile && !a.empty()) {
      options.File = a;
      haveFile = true;
    } else {
      error = "unexpected argument " + a;
      return false;
    }
  }
  if (!haveFile) {
    error = "no capture file given";
    return false;
  }
  return true;
}

int RunReplay(const std::vector<std::string>& args) {
  TReplayOptions options;
  std::string error;
  if (!ParseReplayArgs(args, options, error)) {
    std::fprintf(stderr, "Replay: %s\n%s\n", error.c_str(), kUsage);
    return 1;
  }
  if (!CheckCaptureFile(options.File, error)) {
    std::fprintf(stderr, "Replay: %s\n", error.c_str());
    return 1;
  }

  TReplayLogger logger;
  TReplayClock clock(platform::DefaultClock().Now());
  TDottedHostNameLookup dotted;
  TReplayState state;
  const auto started = std::chrono::steady_clock::now();
  try {
    auto registry = platform::OpenRegistryFile(platform::DefaultRegistryPath());
    auto interfaces = platform::OpenSystemInterfaceSource();
    TTrawlSettings settings(*registry, *interfaces, platform::HomeDir());
    TMainOptions mainOptions;
    mainOptions.StartTimer = false;
    mainOptions.StartCapture = false;
    mainOptions.StartWriterThread = false;
    mainOptions.Lookup = options.NoDns ? &dotted : nullptr;
    TmodMain main(settings, logger, clock, *interfaces, mainOptions);
    TmodSniffer& sniffer = main.SnifferModule();

    uint32_t net = options.LocalNet, mask = options.LocalMask;
    if (!options.HasLocalNet) {
      const std::string name = settings.NetInterface();
      if (!sniffer.GetAdaptersAddress(name)) {
        std::fprintf(stderr, "Replay: the configured interface %s is not on this machine; give /localnet A.B.C.D/BITS\n",
                     name.c_str());
        return 1;
      }
      net = sniffer.LocalNet();
      mask = sniffer.LocalMask();
      // An interface without an IPv4 address gives mask 0: every host would be local and
      // nothing would be counted.
      if (mask == 0) {
        std::fprintf(stderr, "Replay: the configured interface %s has no IPv4 subnet; give /localnet A.B.C.D/BITS\n",
                     name.c_str());
        return 1;
      }
    }
    // IPv6: the prefixes given, else the interface's (set above) when the IPv4 subnet
    // came from it too, else none.
    if (!options.LocalPrefixes6.empty()) {
      sniffer.Accounting().SetLocalPrefixes6(options.LocalPrefixes6);
    } else if (options.HasLocalNet) {
      sniffer.Accounting().SetLocalPrefixes6({});
    }
    std::string prefixes6;
    // With IPv6 accounting off (the setting) no prefix is in use.
    if (sniffer.Accounting().Ipv6Accounting()) {
      for (const auto& p : sniffer.Accounting().LocalPrefixes6()) prefixes6 += (prefixes6.empty() ? "" : ", ") + PrefixText(p);
    }

    // The database the writer settled on (the configured one, else the default).
    if (!options.Force) {
      const std::string stored = StoredWithinSpan(settings.Database(), options.File);
      if (!stored.empty()) {
        std::fprintf(stderr, "Replay: %s\n", stored.c_str());
        return 1;
      }
    }

    // The writer's first pass runs maintenance; it must see the database as it was, not
    // rows of this replay (old captures would fall under the retention rule at once).
    main.DbWriter().RunPass();

    TReplayWriter writerThread(main.DbWriter());
    TReplayPacer pacer(clock);
    TSnoopIP& snoop = sniffer.SnoopIp;
    snoop.OnFrameTimestamp = [&](const TCustomSnoop::TFrameStamp& s) {
      pacer.OnFrame(s.Seconds, s.Microseconds, [&](uint64_t mark) {
        main.tmrProcessTimer();
        if (mark % kWriterPassMs != 0) return;
        // Without lookups the resolver's pass is immediate; running it here puts every
        // retired connection in StoreQueue before the writer's pass, whatever the
        // resolver thread's own timing, so row order is the same on every run.
        if (options.NoDns) main.Resolver().RunPass();
        writerThread.Submit(main.DbWriter().TakeDue());
      });
      // Only this thread writes the counters; others read them. A plain load and store
      // spares the locked add per frame.
      auto bump = [](std::atomic<uint64_t>& counter, uint64_t by) {
        counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
      };
      bump(state.packets, 1);
      bump(state.bytes, s.CapturedLength);
      bump(state.fileBytesSeen, 16 + uint64_t{s.CapturedLength});
    };
    snoop.OnEndOfFile = [&](const std::string& text) { state.End(&state.fileError, text); };
    snoop.OnCaptureError = [&](const std::string& text) { state.End(&state.captureError, text); };
    try {
      sniffer.StartCaptureOnAdapter("file:" + options.File, net, mask);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Replay: %s\n", e.what());
      return 1;
    }
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(options.File, ec);
    WaitWithProgress(state, ec ? 0 : fileSize);
    // The capture thread has ended: no batch comes any more. What is pending is written
    // before the clean stop writes the rest.
    writerThread.Finish();
    main.Shutdown();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const uint64_t packets = state.packets.load();
    if (!state.fileError.empty()) {
      std::fprintf(stderr, "Replay: the capture file ends early (%s); everything before that was stored\n",
                   state.fileError.c_str());
    }
    std::printf("Replayed %llu packets (%llu bytes): %llu connections stored, %llu traffic rows written in %.2f seconds "
                "(%.0f packets per second)%s\n",
                static_cast<unsigned long long>(packets), static_cast<unsigned long long>(state.bytes.load()),
                static_cast<unsigned long long>(main.DbWriter().ConnectionsWritten()),
                static_cast<unsigned long long>(main.DbWriter().TrafficRecordsWritten()), seconds,
                seconds > 0 ? static_cast<double>(packets) / seconds : 0.0,
                prefixes6.empty() ? "" : ("; IPv6 prefixes " + prefixes6).c_str());
    std::fflush(stdout);
    if (!state.captureError.empty()) {
      std::fprintf(stderr, "Replay: capture stopped early: %s\n", state.captureError.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Replay: %s\n", ExceptionText(e).c_str());
    return 1;
  }
}
