// Tests of the capture statistics recorder: running totals of an adapter turned into
// one record per hour, across hour changes, reopened adapters and stops.
#include "accounting/UnitCaptureStats.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

constexpr double kDay = 45000.0;
constexpr double kHour = 1.0 / 24;

struct RecorderFixture : ::testing::Test {
  TCaptureStatsQueue queue;
  platform::ManualClock clock{5000, kDay + 10 * kHour};
  TCaptureStatsRecorder recorder{queue, clock};

  void At(double hours, uint32_t tick) {
    clock.SetNow(kDay + hours * kHour);
    clock.SetTick(tick);
  }
  // The records handed on so far as "hour:received/dropped/ifdropped" texts.
  std::vector<std::string> Taken() {
    std::vector<std::string> out;
    for (const auto& r : queue.TakeAll()) {
      EXPECT_EQ(r.Date, kDay);
      out.push_back(std::to_string(r.Hour) + ":" + std::to_string(r.Counts.Received) + "/" +
                    std::to_string(r.Counts.Dropped) + "/" + std::to_string(r.Counts.InterfaceDropped));
    }
    return out;
  }
};

}  // namespace

TEST_F(RecorderFixture, ReadingsWithinAnHourMakeOneRecordHandedOnWhenTheHourChanges) {
  recorder.AdapterOpened();
  EXPECT_TRUE(recorder.ReadingDue());
  recorder.Reading({100, 0, 0});
  EXPECT_FALSE(recorder.ReadingDue());
  At(10.5, 5999);
  EXPECT_FALSE(recorder.ReadingDue());
  At(10.5, 6000);
  EXPECT_TRUE(recorder.ReadingDue());
  recorder.Reading({250, 5, 1});
  EXPECT_TRUE(Taken().empty());
  At(11.01, 7000);
  recorder.Reading({300, 5, 1});  // what came since 10:30 counts in hour 11
  EXPECT_EQ(Taken(), std::vector<std::string>{"10:250/5/1"});
  recorder.Flush();
  EXPECT_EQ(Taken(), std::vector<std::string>{"11:50/0/0"});
  recorder.Flush();
  EXPECT_TRUE(Taken().empty());
}

TEST_F(RecorderFixture, AReopenedAdapterCountsFromZeroAndAStopHandsOnThePartHour) {
  recorder.AdapterOpened();
  recorder.Reading({1000, 10, 0});
  recorder.Flush();  // capture stopped (a reload)
  recorder.AdapterOpened();
  At(10.2, 9000);
  recorder.Reading({40, 1, 0});
  // Totals that went down without AdapterOpened: the counts started again.
  At(10.3, 10000);
  recorder.Reading({15, 0, 0});
  recorder.Flush();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"10:1000/10/0", "10:55/1/0"}));
}

TEST(CaptureStatsQueue, PutBackRecordsComeBeforeNewerOnes) {
  TCaptureStatsQueue q;
  q.Append({1, 1, {}});
  auto taken = q.TakeAll();
  q.Append({1, 2, {}});
  q.PrependAll(std::move(taken));
  auto all = q.TakeAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Hour, 1);
  EXPECT_EQ(all[1].Hour, 2);
}
