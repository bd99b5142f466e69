// The service object and its logger: the log file's lines and runs, module order at
// start, stop and fatal errors, start failures, and install/uninstall with their hooks.
#include "service/UnitService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "../../tests/support/TestFiles.h"
#include "common/Exceptions.h"
#include "monitor/UnitSvcControl.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FakeServiceManager.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "platform/System.h"

namespace fs = std::filesystem;

namespace {

// Splits file text at CR LF; a last piece without CR LF is kept with "<no CR LF>" appended, so a
// missing line end shows up in comparisons. An empty text gives no lines. For example,
// "a\r\n\r\nb" gives "a", then "", then "b<no CR LF>".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find("\r\n", i);
    if (end == std::string::npos) {
      out.push_back(text.substr(i) + "<no CR LF>");
      break;
    }
    out.push_back(text.substr(i, end - i));
    i = end + 2;
  }
  return out;
}

// A module that records what happens to it in a shared journal.
struct JournalModule : TServiceModule {
  // The destructor also logs through the service's logger, so the log file shows whether modules
  // are destroyed before the log is closed and in which order.
  JournalModule(std::string name, std::vector<std::string>& journal, TEventLogger& logger)
      : name(std::move(name)), journal(journal), logger(logger) {
    journal.push_back("create " + this->name);
  }
  ~JournalModule() override {
    journal.push_back("destroy " + name);
    logger.Log(name + " destroyed");
  }
  void Stop() override { journal.push_back("stop " + name); }
  std::string name;
  std::vector<std::string>& journal;
  TEventLogger& logger;
};

// Each test gets its own temporary home folder, an in-memory registry and a single interface, eth0
// at 10.0.0.2. The manual clock never moves, so every logged line carries the same stamp.
class Service : public ::testing::Test {
 protected:
  // The check that the settings passed in are the service's own proves that the settings are
  // loaded before any factory runs.
  TModuleFactory Module(const std::string& name) {
    return [this, name](TTrawlSettings& s, TEventLogger& l) -> std::unique_ptr<TServiceModule> {
      EXPECT_EQ(&s, service->Settings());
      return std::make_unique<JournalModule>(name, journal, l);
    };
  }
  // The new service object is built before the unique_ptr destroys the previous one.
  void Make(std::vector<TModuleFactory> factories = {}) {
    service = std::make_unique<TTrawlmeter>(registry, nics, clock, home, std::move(factories));
  }
  // Stamp rebuilds the logger's "[date-time] " prefix from the same clock.
  std::string Stamp() const { return "[" + platform::ShortDateTimeText(clock.Now()) + "] "; }
  std::vector<std::string> LogLines() const { return Lines(trawltest::ReadFileText(home + "trawlmeter.log")); }

  trawltest::TempFolder folder;
  const std::string home = folder.Dir() + "/";
  platform::MemoryRegistry registry;
  platform::FixedInterfaceSource nics{{[] {
    platform::InterfaceInfo i;
    i.Name = "eth0";
    i.IpAddress = "10.0.0.2";
    return i;
  }()}};
  platform::ManualClock clock{1000, 45000.5};
  std::vector<std::string> journal;
  std::unique_ptr<TTrawlmeter> service;
};

// The three start lines come first. Stop runs web then main, and destruction follows the same
// reverse order. The two "destroyed" lines come from the module destructors and land before the
// stopped line, because the log is closed only after DestroyModules.
TEST_F(Service, StartWritesTheStartLinesAndStopEndsTheLog) {
  Make({Module("main"), Module("web")});
  service->ServiceStart();
  const std::string start = "Trawlmeter " + platform::FormatLocaleNumber(1.01, 2, true) + " is starting...";
  EXPECT_EQ(LogLines(), (std::vector<std::string>{Stamp() + kStartBanner, Stamp() + platform::OperatingSystemLine(),
                                                  Stamp() + start}));
  EXPECT_TRUE(registry.KeyExists(kSettingsKey));
  EXPECT_EQ(service->Settings()->NetInterface(), "eth0");
  EXPECT_EQ(journal, (std::vector<std::string>{"create main", "create web"}));

  service->ServiceStop();
  EXPECT_EQ(journal, (std::vector<std::string>{"create main", "create web", "stop web", "stop main", "destroy web",
                                               "destroy main"}));
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], Stamp() + "web destroyed");
  EXPECT_EQ(lines[4], Stamp() + "main destroyed");
  EXPECT_EQ(lines[5], Stamp() + kStoppedLine);

  // Workers may still log after the close: dropped, the file is not reopened.
  service->Logger()->Log("late line");
  EXPECT_EQ(LogLines(), lines);
}

// The second service is left running, yet its start lines are already in the file because each
// line is flushed. The expected size is the first run's lines, plus one empty line, plus three
// start lines.
TEST_F(Service, RunsAreSeparatedByOneEmptyLine) {
  Make();
  service->ServiceStart();
  service->ServiceStop();
  const auto first = LogLines();
  EXPECT_EQ(first.front(), Stamp() + kStartBanner);  // no leading empty line on a new file
  Make();
  service->ServiceStart();
  auto both = LogLines();
  ASSERT_EQ(both.size(), first.size() + 1 + 3);
  EXPECT_EQ(std::vector<std::string>(both.begin(), both.begin() + first.size()), first);
  EXPECT_EQ(both[first.size()], "");
  EXPECT_EQ(both[first.size() + 1], Stamp() + kStartBanner);
}

// The umask is restored before the last check. After chmod to 0600 the file exists, so
// ServiceStart skips fchmod and the admin's mode survives.
TEST_F(Service, ANewLogIsForOwnerAndGroupOnlyAndAChosenModeStays) {
  const std::string log = home + "trawlmeter.log";
  auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(stat(log.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  const mode_t oldMask = umask(022);
  Make();
  service->ServiceStart();
  service->ServiceStop();
  EXPECT_EQ(mode(), 0640u);
  ASSERT_EQ(chmod(log.c_str(), 0600), 0);
  Make();
  service->ServiceStart();
  service->ServiceStop();
  umask(oldMask);
  EXPECT_EQ(mode(), 0600u);
}

// The file is truncated to zero while the stream is open. Because the file was opened with
// O_APPEND, the next line goes to offset 0 and the file holds exactly that one line.
TEST_F(Service, ALogEmptiedInPlaceGoesOnAtItsStart) {
  // Log rotation copies the file and truncates it under the running service; a new
  // file and an existing one alike must be written in append mode, or the next line
  // lands after a hole the size of the old file.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing log" : "new log");
    fs::remove(home + "trawlmeter.log");
    if (existing) trawltest::WriteFileText(home + "trawlmeter.log", "old run\r\n");
    Make();
    service->ServiceStart();
    fs::resize_file(home + "trawlmeter.log", 0);
    service->Logger()->Log("after rotation");
    EXPECT_EQ(trawltest::ReadFileText(home + "trawlmeter.log"), Stamp() + "after rotation\r\n");
    service->ServiceStop();
  }
}

// The file gets the raw line, while the session log turns <, >, " and & into entities and ends
// every line with "<br>\r\n".
TEST_F(Service, SessionLogKeepsTheLinesEscapedForPages) {
  Make();
  service->ServiceStart();
  service->Logger()->Log("Database = <b>\"x\" & y</b>");
  std::string html = service->Logger()->SessionLogHtml();
  EXPECT_NE(html.find(Stamp() + "Database = &lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;<br>\r\n"), std::string::npos);
  EXPECT_EQ(html.substr(html.size() - 6), "<br>\r\n");
}

// Four threads each write 200 lines, giving 800 lines after the 3 start lines. Every line must
// begin with the stamp, so no two lines were mixed. The file and the session log are written under
// the same Lock, so the session HTML matches the file line for line and in order.
TEST_F(Service, LinesFromManyThreadsNeverMix) {
  Make();
  service->ServiceStart();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) service->Logger()->Log("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u + 800u);
  std::string html = service->Logger()->SessionLogHtml();
  std::string fromFile;
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind(Stamp(), 0), 0u) << l;
    fromFile += l + "<br>\r\n";
  }
  EXPECT_EQ(html, fromFile);  // same lines, same order
}

// The second factory throws after "main" exists, so DestroyModules removes it. The failure is then
// logged as the last file line before the error is rethrown.
TEST_F(Service, StartFailuresUndoTheModulesAndPassTheErrorOn) {
  // A module that cannot be made: the ones before it go again.
  Make({Module("main"), [](TTrawlSettings&, TEventLogger&) -> std::unique_ptr<TServiceModule> {
          throw EOSError("Address already in use");
        }});
  EXPECT_THROW(service->ServiceStart(), EOSError);
  EXPECT_EQ(journal, (std::vector<std::string>{"create main", "destroy main"}));
  EXPECT_EQ(LogLines().back(), Stamp() + "Service failed on start: Address already in use");

  // Settings that cannot be loaded: no module is made.
  registry.CreateKey(kSettingsKey);
  // A number where the settings loader reads Database makes TTrawlSettings throw before the
  // factory loop, so no module is created.
  registry.WriteValue(kSettingsKey, "Database", uint32_t{1});
  journal.clear();
  Make({Module("main")});
  EXPECT_THROW(service->ServiceStart(), ERegistryException);
  EXPECT_TRUE(journal.empty());
}

// The symlink exists, so ServiceStart first writes the separating empty line; /dev/full accepts
// the open but fails the flush, and WriteLogLine throws. A directory fails at open instead.
TEST_F(Service, ALogFileThatCannotBeWrittenIsAnInOutError) {
  fs::create_symlink("/dev/full", home + "trawlmeter.log");
  Make();
  EXPECT_THROW(service->ServiceStart(), EInOutError);
  fs::remove(home + "trawlmeter.log");
  fs::create_directory(home + "trawlmeter.log");  // cannot even be opened
  Make();
  EXPECT_THROW(service->ServiceStart(), EInOutError);
}

// The logger is created before the first failing write, so it survives the failed start. Log adds
// the line to the session log before writing the file, so "kept" is there even though the write
// throws.
TEST_F(Service, ALogWriteFailureReachesTheCallerWithTheLineKept) {
  fs::create_symlink("/dev/full", home + "trawlmeter.log");
  Make();
  try {
    service->ServiceStart();
  } catch (const EInOutError&) {
  }
  ASSERT_NE(service->Logger(), nullptr);
  EXPECT_THROW(service->Logger()->Log("kept"), EInOutError);
  EXPECT_NE(service->Logger()->SessionLogHtml().find("kept<br>"), std::string::npos);
}

// In the child, LogFatal tears down the modules and exits with 1, and its standard error must
// match the marked line. The parent then reads the log the child left: the destroy lines come from
// the fatal thread itself, which alone may still log, and the fatal line is last.
TEST_F(Service, LogFatalStopsTheModulesWritesTheMarkedLineAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this test's folder
  EXPECT_EXIT(
      {
        Make({Module("main"), Module("web")});
        service->ServiceStart();
        service->Logger()->LogFatal("No interface");
      },
      ::testing::ExitedWithCode(1), "\\(FATAL ERROR\\) No interface");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], Stamp() + "web destroyed");  // web module first
  EXPECT_EQ(lines[4], Stamp() + "main destroyed");
  EXPECT_EQ(lines[5], Stamp() + "(FATAL ERROR) No interface");
}

// A module that joins a thread which logs all the time: a fatal teardown must not wait
// on the logger's lock for it.
struct Chatty : TServiceModule {
  // The thread logs in a tight loop until stop is set, and the destructor joins it. A fatal
  // teardown therefore destroys this module while its thread is still calling Log.
  explicit Chatty(TEventLogger& l) : logger(l) {
    thread = std::thread([this] {
      while (!stop) logger.Log("busy");
    });
  }
  ~Chatty() override {
    stop = true;
    thread.join();
  }
  TEventLogger& logger;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// LogFatal runs on a thread other than the test's. Once fatal_ is set, the chatty thread's lines
// are dropped, so the fatal line is still the last one in the file.
TEST_F(Service, LogFatalFromAWorkerEndsEvenWhileOthersLog) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this test's folder
  auto run = [this] {
    Make({[](TTrawlSettings&, TEventLogger& l) { return std::unique_ptr<TServiceModule>(new Chatty(l)); }});
    service->ServiceStart();
    std::thread([this] { service->Logger()->LogFatal("worker failed"); }).join();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "worker failed");
  auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), Stamp() + "(FATAL ERROR) worker failed");
}

// --- install and uninstall ------------------------------------------------

class Install : public ::testing::Test {
 protected:
  platform::MemoryRegistry registry;
  platform::ManualClock clock;
  platform::FakeServiceManager manager{registry, clock};
  TSvcControl control{manager, clock};
  std::ostringstream out, err;
  const std::string key = platform::ServiceKey(kServiceName);

  // hookRegistry lets a test give the after-install hook a registry that lacks the service key.
  // The executable path contains a space, so the test can check the quoting in ImagePath.
  int DoInstall(bool silent, platform::Registry* hookRegistry = nullptr) {
    return InstallService(manager, hookRegistry ? *hookRegistry : registry, control, "/opt/trawl meter/trawlmeter",
                          silent, out, err);
  }
  // A value that is missing reads as "<missing>"; one that is not a string makes std::get throw.
  std::string Text(const char* name) {
    auto v = registry.ReadValue(key, name);
    return v ? std::get<std::string>(*v) : "<missing>";
  }
};

// The second install returns before Create, so a hand-written ImagePath is left untouched and
// nothing is printed.
TEST_F(Install, RegistersWithQuotedImagePathAndDescription) {
  EXPECT_EQ(DoInstall(false), 0);
  EXPECT_EQ(out.str(), "Service installed successfully\n");
  EXPECT_EQ(Text("ImagePath"), "\"/opt/trawl meter/trawlmeter\" /svc");
  EXPECT_EQ(Text("Description"), "Internet traffic logging, analysis and reporting software.");
  EXPECT_EQ(Text("DisplayName"), "Trawlmeter Internet Reporting");

  // A second install ends silently and leaves the registration alone.
  registry.WriteValue(key, "ImagePath", std::string("kept"));
  out.str("");
  EXPECT_EQ(DoInstall(false), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(Text("ImagePath"), "kept");
}

TEST_F(Install, SilentSuppressesTheMessage) {
  EXPECT_EQ(DoInstall(true), 0);
  EXPECT_EQ(out.str() + err.str(), "");
  EXPECT_TRUE(manager.IsInstalled(kServiceName));
}

// The hook fails on the empty registry, so InstallService deletes the service it just created,
// prints the failure to err and returns 1.
TEST_F(Install, AFailingAfterInstallHookRemovesTheService) {
  platform::MemoryRegistry elsewhere;  // the hook cannot open the service key
  EXPECT_EQ(DoInstall(false, &elsewhere), 1);
  EXPECT_FALSE(manager.IsInstalled(kServiceName));
  EXPECT_EQ(err.str(),
            "Service \"Trawlmeter Internet Reporting\" failed to install with error: \"Failed to set data for "
            "'ImagePath'\"\n");
  EXPECT_EQ(out.str(), "");
}

// CheckAccess is called outside the try, so EOSError escapes to the caller even when silent is
// set, and nothing is created.
TEST_F(Install, WithoutRightsTheSystemErrorReachesTheTop) {
  manager.AccessDenied = true;
  EXPECT_THROW(DoInstall(true), EOSError);
  EXPECT_FALSE(manager.IsInstalled(kServiceName));
}

// The first call runs before any install, so it returns 0 with no output. The later calls show
// that deleting the service removes its registry key, and that silent suppresses only the message.
TEST_F(Install, Uninstall) {
  EXPECT_EQ(UninstallService(manager, control, false, out, err), 0);  // not installed: silent
  EXPECT_EQ(out.str() + err.str(), "");
  DoInstall(true);
  EXPECT_EQ(UninstallService(manager, control, false, out, err), 0);
  EXPECT_EQ(out.str(), "Service uninstalled successfully\n");
  EXPECT_FALSE(registry.KeyExists(key));
  DoInstall(true);
  out.str("");
  EXPECT_EQ(UninstallService(manager, control, true, out, err), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(registry.KeyExists(key));
}

}  // namespace
