// The real monitor window on a private X display (Xvfb): its texts and layout, the
// button states for each service state, the link and Reset guards, Start and Stop
// clicked against this machine's local service manager with a fake service, and a
// screenshot kept under the build folder. Skips where Qt or Xvfb are missing.
#include <gtest/gtest.h>

#ifdef TRAWL_HAVE_QT

#include <QApplication>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

#include "monitor/ServiceQuery.h"
#include "monitor/StatusLogic.h"
#include "monitor/UnitStatus.h"
#include "monitor_xvfb.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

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

// A left click on a widget, as the mouse makes it.
void Click(QWidget* w) {
  const QPointF at(5, 5);
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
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
  Click(w.lblHttpAddr);
  w.BitBtn2->click();  // not running: asks; answered No, so nothing runs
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
  Click(w.lblHttpAddr);
  EXPECT_EQ(desk.opened, std::vector<std::string>{"http://127.0.0.1:8040"});
  desk.warnings.clear();
  w.BitBtn2Click();
  EXPECT_EQ(desk.warnings, std::vector<std::string>{kWarnMustBeStopped});
  EXPECT_EQ(desk.resets, 1);
  w.grab().save(QString::fromStdString((ArtifactDir() / "monitor-fake-running.png").string()));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Which platform plugins the monitor tries: none at all without a display (it prints
// instead), and always the display-less fallback last, so a display that cannot be
// opened never aborts the program.
TEST(MonitorPlatformList, FollowsTheEnvironment) {
  struct Case {
    const char *qpa, *wayland, *display;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, std::nullopt},
      {nullptr, nullptr, ":0", "xcb;minimal"},
      {nullptr, "wayland-0", ":0", "wayland;xcb;minimal"},
      {"offscreen", nullptr, nullptr, "offscreen;minimal"},
  };
  for (const auto& c : cases) {
    ScopedEnv qpa("QT_QPA_PLATFORM", c.qpa ? c.qpa : "");
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland ? c.wayland : "");
    ScopedEnv display("DISPLAY", c.display ? c.display : "");
    EXPECT_EQ(MonitorPlatformList(), c.expected);
  }
}

// Counts the service queries that the window's timer makes while Start or Stop waits.
struct CountingQuery : TServiceQuery {
  explicit CountingQuery(TServiceQuery& inner) : inner(inner) {}
  TServiceQuery& inner;
  bool waiting = false;
  int queriesDuringWait = 0;
  bool Installed() override {
    if (waiting) ++queriesDuringWait;
    return inner.Installed();
  }
  bool Running() override { return inner.Running(); }
  void Start() override {
    waiting = true;
    inner.Start();
    waiting = false;
  }
  void Stop() override {
    waiting = true;
    inner.Stop();
    waiting = false;
  }
};

// The window against this machine's local service manager (a temporary registry and
// state file) with a fake service command: not installed, stopped, Start, running, Stop.
TEST_F(MonitorWindow, StartAndStopThroughTheLocalServiceManager) {
  const fs::path dir = fs::temp_directory_path() / ("monitor_window_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string regPath = (dir / "registry.reg").string();
  ScopedEnv reg("TRAWLMETER_REGISTRY", regPath);
  ScopedEnv kind("TRAWLMETER_SERVICE_MANAGER", "local");
  auto registry = platform::OpenRegistryFile(regPath);
  auto manager = platform::OpenServiceManager(*registry);

  auto service = OpenServiceQuery(*registry);
  CountingQuery counting(*service);
  FakeDesktop desk;
  TStatusLogic logic(counting, 0, 8040);
  TfrmStatus w(logic, desk.Make());
  AttachServiceQuery(w, *service);
  w.show();
  Pump(200);
  EXPECT_EQ(w.lblSvcStatus->text().toStdString(), kStatusNotInstalled);
  EXPECT_FALSE(w.cmdStart->isEnabled());
  EXPECT_FALSE(w.cmdStop->isEnabled());

  manager->Create({"Trawlmeter", "Trawlmeter Internet Reporting", MONITOR_FAKE_SERVICE, true});
  // Whatever fails below, the fake service does not outlive the test.
  struct StopAtEnd {
    platform::ServiceManager& m;
    ~StopAtEnd() {
      try {
        m.Stop("Trawlmeter");
      } catch (const std::exception&) {
      }
    }
  } stopAtEnd{*manager};
  Pump(250);
  EXPECT_EQ(w.lblSvcStatus->text().toStdString(), kStatusStopped);
  EXPECT_TRUE(w.cmdStart->isEnabled());
  EXPECT_FALSE(w.cmdStop->isEnabled());

  // The fake takes 400 ms to report running: the click returns once it does, and the
  // window's timer kept asking meanwhile.
  w.cmdStart->click();
  EXPECT_GT(counting.queriesDuringWait, 0);
  Pump(250);
  EXPECT_EQ(w.lblSvcStatus->text().toStdString(), kStatusRunning);
  EXPECT_FALSE(w.cmdStart->isEnabled());
  EXPECT_TRUE(w.cmdStop->isEnabled());
  w.grab().save(QString::fromStdString((ArtifactDir() / "monitor-window.png").string()));

  // Stop pending already counts as "not running", so this wait ends at once.
  w.cmdStop->click();
  Pump(400);
  EXPECT_EQ(w.lblSvcStatus->text().toStdString(), kStatusStopped);
  EXPECT_TRUE(w.cmdStart->isEnabled());
  EXPECT_FALSE(w.cmdStop->isEnabled());
  EXPECT_TRUE(desk.warnings.empty()) << desk.warnings.front();

  // A start that the manager refuses shows its warning in the window's box.
  manager->Delete("Trawlmeter");
  w.cmdStartClick();
  EXPECT_EQ(desk.warnings, std::vector<std::string>{"StartNTService: Unable to get service handle."});
  fs::remove_all(dir);
}

}  // namespace

#else

TEST(MonitorWindow, Skipped) { GTEST_SKIP() << "built without Qt 6 Widgets: no monitor window to test"; }

#endif
