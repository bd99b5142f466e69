// The replay role: runs a capture file through the same capture component, handler,
// processing cycle, resolver and writer as live capture, on the file's own packet time,
// into the configured database. The same file gives the same rows on every run (with
// /nodns): the clock follows the time stamps, the processing cycle runs at every 500 ms
// mark of packet time before the first packet at or past that mark, and the resolver and
// the writer make a pass at every tenth second of packet time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "accounting/UnitPacketAccounting.h"
#include "platform/Clock.h"

// trawlmeter /replay FILE [/localnet A.B.C.D/BITS] [/localnet6 PREFIX/LEN ...] [/nodns] [/force];
// args are those after /replay. Prints one summary line on standard output (with the
// IPv6 prefixes in use, when there are any) and returns 0; a usage error, a missing
// file or one that is not an Ethernet capture file is reported on standard error with
// exit code 1. Progress goes to standard error on long files.
//
// What is local: /localnet for IPv4 and /localnet6 (repeatable) for IPv6; without
// /localnet both come from the configured interface, /localnet6 replacing its IPv6
// prefixes; with /localnet and no /localnet6, IPv6 counts nowhere.
//
// A file whose packet time overlaps measurements the database already holds
// (connections begun, or traffic hours, between its first and last packet) is refused
// with exit code 1 and nothing stored, since replaying it again would count it twice;
// /force stores it all the same.
int RunReplay(const std::vector<std::string>& args);

struct TReplayOptions {
  std::string File;
  bool HasLocalNet = false;
  uint32_t LocalNet = 0;  // network address (masked), host order
  uint32_t LocalMask = 0;
  std::vector<TIpv6Prefix> LocalPrefixes6;  // /localnet6, in the order given
  bool NoDns = false;
  bool Force = false;  // /force: store even what overlaps stored measurements
};

// Switches after "/" or "-", letter case ignored. False with a message for anything
// else than one file and the four switches, a /localnet that is not A.B.C.D/0..32
// with each field 0..255, or a /localnet6 that is not an IPv6 address with a length of
// 1..128 (ParsePrefixText).
bool ParseReplayArgs(const std::vector<std::string>& args, TReplayOptions& options, std::string& error);

// Packet time: the tick is the whole milliseconds since the first packet (modulo 2^32),
// the date-time the packet's local time. Set by the capture thread, read by any.
class TReplayClock final : public platform::Clock {
 public:
  // Before the first packet the date-time is the given one (normally the real now).
  explicit TReplayClock(double initialNow) : now_(initialNow) {}
  uint32_t TickCount() const override { return tick_.load(std::memory_order_relaxed); }
  double Now() const override { return now_.load(std::memory_order_relaxed); }
  // microseconds: Unix time in microseconds; elapsedMs: since the first packet.
  void Set(uint64_t unixMicros, uint64_t elapsedMs);

 private:
  std::atomic<uint32_t> tick_{0};
  std::atomic<double> now_;
  // Local time offset of the current 15-minute block of Unix time (zones change their
  // offset only on such boundaries), so localtime runs once per block, not per packet.
  int64_t block_ = -1;
  int64_t blockOffset_ = 0;
};

// Decides, frame by frame, where the 500 ms marks fall. OnFrame returns through `mark`
// every mark (ms since the first packet) that must run before the frame is counted,
// and sets the clock for each; the frame's own time comes last. Time never runs
// backwards: a frame stamped before its predecessor counts at its predecessor's time.
class TReplayPacer {
 public:
  static constexpr uint64_t kMarkMs = 500;
  explicit TReplayPacer(TReplayClock& clock) : clock_(clock) {}

  template <class RunMark>
  void OnFrame(uint32_t seconds, uint32_t micros, RunMark runMark) {
    uint64_t us = uint64_t{seconds} * 1000000 + micros;
    if (!started_) {
      started_ = true;
      firstUs_ = lastUs_ = us;
    }
    if (us < lastUs_) us = lastUs_;
    lastUs_ = us;
    const uint64_t elapsedMs = (us - firstUs_) / 1000;
    while (elapsedMs >= nextMarkMs_) {
      clock_.Set(firstUs_ + nextMarkMs_ * 1000, nextMarkMs_);
      runMark(nextMarkMs_);
      nextMarkMs_ += kMarkMs;
    }
    clock_.Set(us, elapsedMs);
  }
  bool Started() const { return started_; }
  // Packet time covered so far, in seconds.
  double SpanSeconds() const { return started_ ? static_cast<double>(lastUs_ - firstUs_) / 1e6 : 0.0; }

 private:
  TReplayClock& clock_;
  bool started_ = false;
  uint64_t firstUs_ = 0;
  uint64_t lastUs_ = 0;
  uint64_t nextMarkMs_ = kMarkMs;
};
