// Capture statistics per hour: the queue to the writer and the recorder.
#include "accounting/UnitCaptureStats.h"

#include "accounting/UnitLists.h"
#include "platform/Clock.h"

void TCaptureStatsQueue::Append(const TCaptureStatsRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<TCaptureStatsRecord> TCaptureStatsQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<TCaptureStatsRecord> out;
  out.swap(records_);
  return out;
}

void TCaptureStatsQueue::PrependAll(std::vector<TCaptureStatsRecord> records) {
  std::lock_guard lock(mutex_);
  records.insert(records.end(), records_.begin(), records_.end());
  records_ = std::move(records);
}

size_t TCaptureStatsQueue::Count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

TCaptureStatsRecorder::TCaptureStatsRecorder(TCaptureStatsQueue& out, const platform::Clock& clock)
    : out_(out), clock_(clock) {}

void TCaptureStatsRecorder::AdapterOpened() {
  last_ = TCaptureCounters{};
  lastReadingTick_.reset();
}

bool TCaptureStatsRecorder::ReadingDue() const {
  return !lastReadingTick_ || clock_.TickCount() - *lastReadingTick_ >= kReadingIntervalMs;
}

void TCaptureStatsRecorder::Reading(const TCaptureCounters& totals) {
  lastReadingTick_ = clock_.TickCount();
  const TTrafficHour at = TrafficHourOf(clock_);
  if (current_ && (current_->Date != at.Date || current_->Hour != at.Hour)) Flush();
  if (!current_) current_ = TCaptureStatsRecord{at.Date, at.Hour, {}};
  // The totals only grow while one adapter stays open; a smaller one means the counts
  // started again (an adapter opened without AdapterOpened) and all of it is new.
  auto since = [](uint64_t now, uint64_t before) { return now >= before ? now - before : now; };
  current_->Counts.Received += since(totals.Received, last_.Received);
  current_->Counts.Dropped += since(totals.Dropped, last_.Dropped);
  current_->Counts.InterfaceDropped += since(totals.InterfaceDropped, last_.InterfaceDropped);
  last_ = totals;
}

void TCaptureStatsRecorder::Flush() {
  if (current_) out_.Append(*current_);
  current_.reset();
}
