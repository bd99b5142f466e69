// Capture statistics per hour: how many frames reached the capture of the monitored
// interface and how many were dropped before accounting saw them (the kernel's buffer
// full, or the interface's own drops). The capture module reads the adapter's running
// totals on the capture thread; the recorder turns them into one record per hour and
// hands it to the database writer, which adds it to the hour's row.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class Clock;
}

struct TCaptureCounters {
  uint64_t Received = 0;  // frames that reached the capture, the dropped ones included
  uint64_t Dropped = 0;   // dropped by the kernel
  uint64_t InterfaceDropped = 0;
};

struct TCaptureStatsRecord {
  double Date = 0;  // the hour's local day
  int32_t Hour = 0;
  TCaptureCounters Counts;
};

// Records on their way from the capture thread to the writer.
class TCaptureStatsQueue {
 public:
  void Append(const TCaptureStatsRecord& record);
  std::vector<TCaptureStatsRecord> TakeAll();
  // Puts records a failed write took out back in front of any newer ones.
  void PrependAll(std::vector<TCaptureStatsRecord> records);
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TCaptureStatsRecord> records_;
};

// Used by one thread at a time (the capture thread while capture runs, the thread that
// stops it afterwards).
class TCaptureStatsRecorder {
 public:
  // Readings more often than this are skipped unless forced: reading the figures costs
  // a system call and a file read.
  static constexpr uint32_t kReadingIntervalMs = 1000;

  TCaptureStatsRecorder(TCaptureStatsQueue& out, const platform::Clock& clock);

  // A new adapter was opened: its totals start from zero.
  void AdapterOpened();
  // Whether a reading is due now: a second since the last one.
  bool ReadingDue() const;
  // The adapter's totals since it was opened. What came since the last reading counts
  // in the clock's current hour; when the hour has changed, the last hour's record is
  // handed on first.
  void Reading(const TCaptureCounters& totals);
  // Hands on the current hour's record so far (capture stops); the next reading of the
  // same hour starts a new record, which the writer adds to the same row.
  void Flush();

 private:
  TCaptureStatsQueue& out_;
  const platform::Clock& clock_;
  TCaptureCounters last_;  // the adapter's totals at the last reading
  std::optional<TCaptureStatsRecord> current_;
  std::optional<uint32_t> lastReadingTick_;
};
