// Service control against a fake manager on a manual clock: rights, refusals and the
// 3-second wait.
#include "monitor/UnitSvcControl.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FakeServiceManager.h"
#include "platform/Registry.h"

using platform::ServiceState;

namespace {

// Warnings are recorded and event pumps counted, and Sleep advances the manual clock, so a wait
// takes no real time and its length is exact.
class SvcControl : public ::testing::Test {
 protected:
  SvcControl() {
    control.ShowWarning = [this](const std::string& t) { warnings.push_back(t); };
    control.ProcessEvents = [this] { ++pumped; };
    control.Sleep = [this](uint32_t ms) { clock.Advance(ms); };
  }
  void Install() { manager.Create({kServiceName, "Trawlmeter Internet Reporting", "/opt/t/trawlmeter", true}); }
  // Unsigned subtraction, so the result stays correct after the tick wraps.
  uint32_t Elapsed(uint32_t since) const { return clock.TickCount() - since; }

  platform::MemoryRegistry registry;
  // 4096 ms before the wrap, so the waits of the start test cross it.
  platform::ManualClock clock{0xFFFFF000u};  // the tick wraps during the waits
  platform::FakeServiceManager manager{registry, clock};
  TSvcControl control{manager, clock};
  std::vector<std::string> warnings;
  int pumped = 0;
};

// Without rights, both queries read false, and both commands warn without sending the manager any
// request.
TEST_F(SvcControl, WithoutRightsNothingIsInstalledOrRunning) {
  Install();
  manager.SetState(kServiceName, ServiceState::Running);
  manager.AccessDenied = true;
  EXPECT_FALSE(control.IsNTServiceInstalled());
  EXPECT_FALSE(control.IsNTServiceRunning());
  control.StartNTService();
  control.StopNTService();
  EXPECT_EQ(warnings, (std::vector<std::string>{"StartNTService: Unable to get service handle.",
                                                "StopNTService: Unable to get service handle."}));
  EXPECT_EQ(manager.StartRequests + manager.StopRequests, 0);
}

TEST_F(SvcControl, OnlyTheRunningStateCountsAsRunning) {
  EXPECT_FALSE(control.IsNTServiceInstalled());
  EXPECT_FALSE(control.IsNTServiceRunning());
  Install();
  EXPECT_TRUE(control.IsNTServiceInstalled());
  // Long delays keep the fake from moving a pending state on while it is checked.
  manager.StartDelayMs = manager.StopDelayMs = 100000;  // pending states hold
  for (auto [state, running] : {std::pair{ServiceState::Stopped, false}, {ServiceState::StartPending, false},
                                {ServiceState::Running, true}, {ServiceState::StopPending, false}}) {
    manager.SetState(kServiceName, state);
    EXPECT_EQ(control.IsNTServiceRunning(), running);
  }
}

// The fake reaches Running after 1200 ms and polls come every 100 ms, so the wait ends between
// 1200 and 1300 ms.
TEST_F(SvcControl, StartWaitsUntilRunningOrThreeSeconds) {
  Install();
  manager.StartDelayMs = 1200;
  uint32_t t0 = clock.TickCount();
  control.StartNTService();
  EXPECT_TRUE(control.IsNTServiceRunning());
  EXPECT_GE(Elapsed(t0), 1200u);
  EXPECT_LE(Elapsed(t0), 1300u);
  EXPECT_GT(pumped, 0);
  EXPECT_TRUE(warnings.empty());

  control.StopNTService();  // stop pending already counts as not running
  EXPECT_FALSE(control.IsNTServiceRunning());

  manager.StartDelayMs = 5000;
  pumped = 0;
  t0 = clock.TickCount();
  // Polls at 0, 100, ... 2900 ms: 30 pumps, and the loop leaves at exactly 3000 ms.
  control.StartNTService();  // takes 5 s: the wait gives up after 3 s, silently
  EXPECT_EQ(Elapsed(t0), 3000u);
  EXPECT_FALSE(control.IsNTServiceRunning());
  EXPECT_EQ(pumped, 30);
  EXPECT_TRUE(warnings.empty());
}

// The manager refuses the start; the wait then ends at once because the state already matches.
TEST_F(SvcControl, StartingARunningServiceShowsTheRefusalAndReturnsAtOnce) {
  Install();
  manager.SetState(kServiceName, ServiceState::Running);
  uint32_t t0 = clock.TickCount();
  control.StartNTService();
  EXPECT_EQ(warnings, std::vector<std::string>{"The service could not be started. An instance of the service is already running."});
  EXPECT_EQ(Elapsed(t0), 0u);
}

// The stop request is still sent; its refusal is silent, and the wait exits at once because the
// service is not running.
TEST_F(SvcControl, StoppingAStoppedServiceIsSilentAndImmediate) {
  Install();
  uint32_t t0 = clock.TickCount();
  control.StopNTService();
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(Elapsed(t0), 0u);
  EXPECT_EQ(manager.StopRequests, 1);
}

// The service stays in stop pending, so the one warning is followed by the full 3000 ms wait.
TEST_F(SvcControl, AFailedStartStillWaits) {
  Install();
  manager.SetState(kServiceName, ServiceState::StopPending);  // the manager refuses the start
  manager.StopDelayMs = 100000;
  uint32_t t0 = clock.TickCount();
  control.StartNTService();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(Elapsed(t0), 3000u);
}

}  // namespace
