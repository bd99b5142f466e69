// The monitor window's logic against a fake service: texts, button states, the site
// address and the two guards, without a display.
#include "monitor/StatusLogic.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct FakeService : TServiceQuery {
  bool installed = false;
  bool running = false;
  bool byHand = false;
  int starts = 0, stops = 0;
  bool Installed() override { return installed; }
  bool Running() override { return installed && running; }
  bool RunningUnmanaged() override { return byHand; }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
};

TEST(HttpAddressText, BindAddressAndPort) {
  struct Case {
    uint32_t ip;
    int32_t port;
    const char* expected;
  } cases[] = {
      {0, 8040, "http://127.0.0.1:8040"},
      {0xC0A8010A, 80, "http://192.168.1.10:80"},  // port 80 written out
      {0x0A000001, 8080, "http://10.0.0.1:8080"},
      {0xFFFFFFFF, 65535, "http://255.255.255.255:65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpAddressText(c.ip, c.port), c.expected);
}

TEST(StatusLogic, AddressIsFixedAtCreation) {
  FakeService svc;
  TStatusLogic logic(svc, 0, 8040);
  EXPECT_EQ(logic.HttpAddress(), "http://127.0.0.1:8040");
}

// One row per service state the window can see: status text, buttons, and the answers
// of the link and of Reset. A pending state is "not running" to service control.
TEST(StatusLogic, StatesDriveTextButtonsAndGuards) {
  struct Case {
    const char* name;
    bool installed, running, byHand;
    const char* text;
    bool start, stop;
    TLinkAction link;
    TResetAction reset;
  } cases[] = {
      {"not installed", false, false, false, kStatusNotInstalled, false, false,
       TLinkAction::WarnMustBeRunning, TResetAction::AskConfirmation},
      {"running", true, true, false, kStatusRunning, false, true, TLinkAction::OpenAddress,
       TResetAction::WarnMustBeStopped},
      {"stopped or pending", true, false, false, kStatusStopped, true, false,
       TLinkAction::WarnMustBeRunning, TResetAction::AskConfirmation},
      // Run by hand (scripts/run.sh): the site is there, the manager can neither start
      // a second copy nor stop this one.
      {"by hand, not installed", false, false, true, kStatusRunningNotInstalled, false, false,
       TLinkAction::OpenAddress, TResetAction::WarnMustBeStopped},
      {"by hand, installed", true, false, true, kStatusRunningUnmanaged, false, false,
       TLinkAction::OpenAddress, TResetAction::WarnMustBeStopped},
      {"managed copy running too", true, true, true, kStatusRunning, false, true, TLinkAction::OpenAddress,
       TResetAction::WarnMustBeStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    svc.installed = c.installed;
    svc.running = c.running;
    svc.byHand = c.byHand;
    TStatusLogic logic(svc, 0, 8040);
    TStatusView view = logic.Update();
    EXPECT_EQ(view.StatusText, c.text);
    EXPECT_EQ(view.StartEnabled, c.start);
    EXPECT_EQ(view.StopEnabled, c.stop);
    EXPECT_EQ(logic.LinkClicked(), c.link);
    EXPECT_EQ(logic.ResetClicked(), c.reset);
  }
}

TEST(StatusLogic, UpdateAsksTheServiceAfreshEachTick) {
  FakeService svc;
  TStatusLogic logic(svc, 0, 8040);
  EXPECT_EQ(logic.Update().StatusText, kStatusNotInstalled);
  svc.installed = true;
  EXPECT_EQ(logic.Update().StatusText, kStatusStopped);
  svc.running = true;
  EXPECT_TRUE(logic.Update().StopEnabled);
  logic.StopClicked();
  logic.StartClicked();
  EXPECT_EQ(svc.stops, 1);
  EXPECT_EQ(svc.starts, 1);
}

TEST(StatusLogic, NoDisplayPrintsStatusAndAddress) {
  FakeService svc;
  svc.installed = true;
  TStatusLogic logic(svc, 0xC0A8010A, 80);
  std::ostringstream out;
  PrintMonitorStatus(logic, out);
  EXPECT_EQ(out.str(), "Trawlmeter service has been stopped.\nhttp://192.168.1.10:80\n");
}

TEST(VersionText, TwoDecimals) {
  // The decimal separator follows the locale; the tests run in the C locale.
  EXPECT_EQ(VersionText(), "Ver 1.01");
}

}  // namespace
