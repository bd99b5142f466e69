// The real monitor window on a private X display (Xvfb): its texts and layout, the
// button states for each service state, the link and Reset guards, Start and Stop
// clicked against this machine's local service manager with a fake service, and a
// screenshot kept under the build folder. Skips where Qt or Xvfb are missing.
#include <gtest/gtest.h>

#ifdef TRAWL_HAVE_QT

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "monitor/StatusLogic.h"
#include "monitor/UnitStatus.h"
#include "monitor_xvfb.h"

// Qt's D-Bus and font libraries keep some one-time allocations until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace {

namespace fs = std::filesystem;

// One X display and one QApplication for the whole program, as Qt requires.
class WindowEnv {
 public:
  static WindowEnv& Get() {
    static WindowEnv env;
    return env;
  }
  bool Ok() const { return app_ != nullptr; }
  const std::string& Why() const { return xvfb_.Why(); }

 private:
  WindowEnv() {
    if (!xvfb_.Ok()) return;
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  TestXvfb xvfb_;
  int argc_ = 1;
  char name_[16] = "monitor_window";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

struct FakeService : TServiceQuery {
  bool installed = false, running = false;
  bool Installed() override { return installed; }
  bool Running() override { return installed && running; }
  void Start() override { running = true; }
  void Stop() override { running = false; }
};

struct FakeDesktop {
  std::vector<std::string> warnings, questions, opened;
  bool answer = false;
  int resets = 0;
  TMonitorDesktop Make() {
    return {[this](const std::string& t) { warnings.push_back(t); },
            [this](const std::string& t) {
              questions.push_back(t);
              return answer;
            },
            [this](const std::string& t) { opened.push_back(t); }, [this] { ++resets; }};
  }
};

// Lets the 100 ms timer run a few times.
void Pump(int ms) {
  QTimer done;
  done.setSingleShot(true);
  done.start(ms);
  while (done.isActive()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

fs::path ArtifactDir() {
  const char* build = std::getenv("TRAWL_BUILD_DIR");
  fs::path dir = fs::path(build ? build : ".") / "artifacts";
  fs::create_directories(dir);
  return dir;
}

class MonitorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowEnv::Get().Ok()) GTEST_SKIP() << "no X display for the window: " << WindowEnv::Get().Why();
  }
};

TEST_F(MonitorWindow, ShowsTheFixedTextsAndLayout) {
  FakeService svc;
  FakeDesktop desk;
  TStatusLogic logic(svc, 0xC0A8010A, 80);
  TfrmStatus w(logic, desk.Make());
  w.show();
  Pump(150);
  EXPECT_EQ(w.windowTitle().toStdString(), kMonitorTitle);
  EXPECT_EQ(w.size(), QSize(386, 326));
  EXPECT_EQ(w.lblVer->text().toStdString(), "Ver 1.01");
  EXPECT_EQ(w.lblHttpAddr->text().toStdString(), "http://192.168.1.10:80");
  EXPECT_EQ(w.GroupBox1->title().toStdString(), " Service Status ");
  EXPECT_EQ(w.GroupBox2->title().toStdString(), " WebAdmin ");
  EXPECT_EQ(w.BitBtn1->text().toStdString(), "Close");
  EXPECT_EQ(w.BitBtn2->text().toStdString(), "Reset");
  EXPECT_EQ(w.tmrUpdate->interval(), 100);
  EXPECT_FALSE(w.BitBtn1->icon().isNull());
  EXPECT_FALSE(w.BitBtn2->icon().isNull());
  EXPECT_EQ(w.cmdStart->geometry(), QRect(16, 24, 75, 24));
  EXPECT_EQ(w.BitBtn1->geometry(), QRect(302, 288, 75, 24));
  w.BitBtn1->click();
  EXPECT_FALSE(w.isVisible());
}

// Each state as the timer shows it, with the link and Reset answering as they should.
TEST_F(MonitorWindow, StatesButtonsAndGuards) {
  FakeService svc;
  FakeDesktop desk;
  TStatusLogic logic(svc, 0, 8040);
  TfrmStatus w(logic, desk.Make());
  w.show();
  Pump(150);
  EXPECT_EQ(w.lblSvcStatus->text().toStdString(), kStatusNotInstalled);
  EXPECT_FALSE(w.cmdStart->isEnabled());
  EXPECT_FALSE(w.cmdStop->isEnabled());
  w.lblHttpAddrClick();
  w.BitBtn2Click();  // not running: asks; answered No, so nothing runs
  EXPECT_EQ(desk.warnings, std::vector<std::string>{kWarnMustBeRunning});
  EXPECT_EQ(desk.questions, std::vector<std::string>{kAskReset});
  EXPECT_EQ(desk.resets, 0);

  svc.installed = true;
  Pump(250);
  EXPECT_EQ(w.lblSvcStatus->text().toStdString(), kStatusStopped);
  EXPECT_TRUE(w.cmdStart->isEnabled());
  EXPECT_FALSE(w.cmdStop->isEnabled());
  desk.answer = true;
  w.BitBtn2Click();
  EXPECT_EQ(desk.resets, 1);

  w.cmdStart->click();
  Pump(250);
  EXPECT_EQ(w.lblSvcStatus->text().toStdString(), kStatusRunning);
  EXPECT_FALSE(w.cmdStart->isEnabled());
  EXPECT_TRUE(w.cmdStop->isEnabled());
  w.lblHttpAddrClick();
  EXPECT_EQ(desk.opened, std::vector<std::string>{"http://127.0.0.1:8040"});
  desk.warnings.clear();
  w.BitBtn2Click();
  EXPECT_EQ(desk.warnings, std::vector<std::string>{kWarnMustBeStopped});
  EXPECT_EQ(desk.resets, 1);
  w.grab().save(QString::fromStdString((ArtifactDir() / "monitor-fake-running.png").string()));
}

}  // namespace

#else

TEST(MonitorWindow, Skipped) { GTEST_SKIP() << "built without Qt 6 Widgets: no monitor window to test"; }

#endif
