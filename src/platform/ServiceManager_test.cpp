// The service managers: command lines from ImagePath, the systemd unit text, and the
// local manager driving a real detached process through its states.
#include "platform/ServiceManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Exceptions.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using platform::ServiceState;

namespace {

TEST(ServiceManager, SplitImagePath) {
  using V = std::vector<std::string>;
  // A quoted first part keeps its blank; the argument after it is split normally.
  EXPECT_EQ(platform::SplitImagePath("\"/opt/my dir/trawlmeter\" /svc"), (V{"/opt/my dir/trawlmeter", "/svc"}));
  // Runs of blanks count as one separator, and the trailing blank yields no empty argument.
  EXPECT_EQ(platform::SplitImagePath("/usr/bin/x  -a   b "), (V{"/usr/bin/x", "-a", "b"}));
  EXPECT_EQ(platform::SplitImagePath("\"/bin/x\""), (V{"/bin/x"}));
  // Blanks only give no parts at all, not one empty string.
  EXPECT_EQ(platform::SplitImagePath("   "), V{});
}

TEST(ServiceManager, SystemdUnitFollowsTheRegistration) {
  platform::SystemdUnitSource src;
  src.DisplayName = "Trawlmeter Internet Reporting";
  src.ImagePath = "\"/opt/trawl 100%/trawlmeter\" /svc";
  src.RegistryPath = "/srv/r\"eg.reg";
  std::string unit = platform::SystemdUnitText(src);
  EXPECT_NE(unit.find("Description=Trawlmeter Internet Reporting\n"), std::string::npos);
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  // '%' is doubled in ExecStart because systemd treats '%' as a specifier prefix.
  EXPECT_NE(unit.find("ExecStart=\"/opt/trawl 100%%/trawlmeter\" /svc\n"), std::string::npos);
  // The whole assignment is double-quoted and a quote inside the path is escaped with a backslash.
  EXPECT_NE(unit.find("Environment=\"TRAWLMETER_REGISTRY=/srv/r\\\"eg.reg\"\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  src.AutoStart = false;
  // Without AutoStart the unit has no WantedBy line, so enabling it does not start it at boot.
  EXPECT_EQ(platform::SystemdUnitText(src).find("WantedBy"), std::string::npos);
  // A line break in ImagePath would add a line of its own to the unit file, so SystemdUnitText
  // refuses it.
  src.ImagePath = "/x\nExecStartPre=/bin/evil";
  EXPECT_THROW(platform::SystemdUnitText(src), EOSError);
}

TEST(ServiceManager, SystemdUnitIsHardenedAndRestartsAfterAFailure) {
  struct Case {
    const char* imagePath;
    const char* registryPath;
    std::vector<std::string> present, absent;
  };
  // These lines appear in every unit, whatever the paths are.
  const std::vector<std::string> always = {
      "Restart=on-failure\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
      "CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN CAP_NET_BIND_SERVICE\n",
      "AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN CAP_NET_BIND_SERVICE\n"};
  // ReadWritePaths lists the executable's folder and the registry file's folder, each quoted and
  // prefixed with '-'; an empty RegistryPath gives the default registry folder.
  const std::vector<Case> cases = {
      {"\"/opt/trawlmeter/trawlmeter\" /svc", "",
       {"ReadWritePaths=\"-/opt/trawlmeter\" \"-/etc/trawlmeter\"\n", "ProtectHome=yes\n", "PrivateTmp=yes\n"},
       {}},
      // Blanks in the folder stay one path.
      {"\"/srv/my trawl/trawlmeter\" /svc", "/srv/conf/r.reg",
       {"ReadWritePaths=\"-/srv/my trawl\" \"-/srv/conf\"\n", "ProtectHome=yes\n"},
       {}},
      // Specifiers are expanded in these paths, variables are not.
      {"\"/opt/50%off $HOME/trawlmeter\" /svc", "",
       {"ReadWritePaths=\"-/opt/50%%off $HOME\" \"-/etc/trawlmeter\"\n"},
       {}},
      // A developer's build in a home folder, its settings in /tmp: neither is hidden.
      {"\"/home/dev/build/trawlmeter\" /svc", "/tmp/t/registry.reg",
       {"ReadWritePaths=\"-/home/dev/build\" \"-/tmp/t\"\n"},
       {"ProtectHome=", "PrivateTmp="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imagePath);
    platform::SystemdUnitSource src;
    src.DisplayName = "Trawlmeter Internet Reporting";
    src.ImagePath = c.imagePath;
    src.RegistryPath = c.registryPath;
    const std::string unit = platform::SystemdUnitText(src);
    for (const auto& line : always) EXPECT_NE(unit.find(line), std::string::npos) << line;
    for (const auto& line : c.present) EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    for (const auto& line : c.absent) EXPECT_EQ(unit.find(line), std::string::npos) << line << unit;
  }
}

// The systemd backend against a stand-in systemctl that records its arguments: the unit
// is written and enabled at install only, so a start keeps an admin's edits and choice.
TEST(SystemdManager, OnlyTheInstallWritesAndEnablesTheUnit) {
  char tmpl[] = "/tmp/trawl_systemd_XXXXXX";
  // A folder of its own holds the fake systemctl, the unit folder, the registry file and the call
  // log.
  const std::string dir = std::string(mkdtemp(tmpl)) + "/";
  fs::create_directories(dir + "bin");
  fs::create_directories(dir + "units");
  const std::string calls = dir + "calls";
  // The script appends its arguments to the call log, answers "inactive" to show, and always
  // succeeds.
  std::ofstream(dir + "bin/systemctl") << "#!/bin/sh\necho \"$*\" >> '" << calls
                                      << "'\n[ \"$1\" = show ] && echo inactive\nexit 0\n";
  chmod((dir + "bin/systemctl").c_str(), 0755);
  const char* oldPath = getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // Putting bin first in PATH makes the backend run this script instead of any installed
  // systemctl.
  setenv("PATH", (dir + "bin:" + savedPath).c_str(), 1);
  auto readAll = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  auto registry = platform::OpenRegistryFile(dir + "registry.reg");
  auto manager = platform::OpenSystemdServiceManager(*registry, dir + "registry.reg", dir + "units/");
  manager->Create({"Trawlmeter", "Trawlmeter Internet Reporting", "/opt/trawlmeter/trawlmeter", true});
  manager->Publish("Trawlmeter");
  const std::string unitPath = dir + "units/trawlmeter.service";
  EXPECT_NE(readAll(unitPath).find("ExecStart=/opt/trawlmeter/trawlmeter\n"), std::string::npos);
  // Publish alone reloads systemd and enables the unit; Create only writes the registry.
  EXPECT_EQ(readAll(calls), "daemon-reload\nenable trawlmeter.service\n");

  std::ofstream(unitPath, std::ios::app) << "# the admin's edit\n";
  const std::string edited = readAll(unitPath);
  fs::remove(calls);
  manager->Start("Trawlmeter");
  EXPECT_EQ(readAll(unitPath), edited);
  // Start only checks the state and starts without waiting; it does not rewrite the unit or
  // reload.
  EXPECT_EQ(readAll(calls), "show -p ActiveState --value trawlmeter.service\nstart --no-block trawlmeter.service\n");

  // PATH is restored so later tests run the real tools.
  setenv("PATH", savedPath.c_str(), 1);
  fs::remove_all(dir);
}

class LocalManager : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trawl_svc_XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    registry = platform::OpenRegistryFile(dir + "registry.reg");
    // The state folder is the test folder, so the state file lands beside registry.reg.
    manager = platform::OpenLocalServiceManager(*registry, dir, dir + "registry.reg");
    // A stand-in service that runs until it is told to stop.
    script = dir + "service.sh";
    // The script runs until SIGTERM, and its TERM trap makes it exit with status 0.
    std::ofstream(script) << "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n";
    chmod(script.c_str(), 0755);
  }
  void TearDown() override {
    // Stopping in TearDown keeps a failed test from leaving the script running.
    manager->Stop("Trawlmeter");
    fs::remove_all(dir);
  }
  void Install(const std::string& command) {
    manager->Create({"Trawlmeter", "Trawlmeter Internet Reporting", command, true});
  }
  // Polls until the state is reached; the bound only keeps a broken run from hanging.
  bool Reaches(ServiceState want) {
    // 200 polls of 25 ms bound the wait at about 5 seconds.
    for (int i = 0; i < 200; ++i) {
      if (manager->QueryState("Trawlmeter") == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::string dir, script;
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<platform::ServiceManager> manager;
};

TEST_F(LocalManager, RegistrationLivesInTheRegistry) {
  EXPECT_FALSE(manager->IsInstalled("Trawlmeter"));
  EXPECT_EQ(manager->QueryState("Trawlmeter"), std::nullopt);
  EXPECT_NO_THROW(manager->CheckAccess());
  Install("/opt/trawlmeter/trawlmeter");
  // The lower-case name still finds the key because registry keys ignore case.
  EXPECT_TRUE(manager->IsInstalled("trawlmeter"));
  const std::string key = "System\\CurrentControlSet\\Services\\Trawlmeter";
  EXPECT_EQ(registry->ReadValue(key, "ImagePath"), platform::RegistryValue(std::string("/opt/trawlmeter/trawlmeter")));
  EXPECT_EQ(registry->ReadValue(key, "Start"), platform::RegistryValue(uint32_t{2}));
  // Installed but never started reads as Stopped, not as nothing.
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::Stopped);
  EXPECT_THROW(Install("/x"), EOSError);
  manager->Delete("Trawlmeter");
  EXPECT_FALSE(manager->IsInstalled("Trawlmeter"));
  EXPECT_THROW(manager->Delete("Trawlmeter"), EOSError);
}

TEST_F(LocalManager, StartsDetachedAndStopsWithSigterm) {
  Install("\"" + script + "\" /svc");
  manager->Start("Trawlmeter");
  // The stand-in never reports Running itself, so it stays start pending while alive.
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::StartPending);
  try {
    manager->Start("Trawlmeter");
    FAIL() << "second start accepted";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.what(), "An instance of the service is already running.");
  }
  std::ifstream state(dir + "trawlmeter.state");
  std::string word;
  pid_t pid = 0;
  // The state file starts with the state word and the pid; further fields follow.
  state >> word >> pid;
  EXPECT_EQ(word, "StartPending");
  ASSERT_GT(pid, 0);
  EXPECT_NE(getsid(pid), getsid(0));  // a session of its own, away from our terminal

  manager->Stop("Trawlmeter");
  EXPECT_TRUE(Reaches(ServiceState::Stopped));
  // ProcessStartTime gives 0 here because the pid no longer belongs to a running process.
  EXPECT_EQ(platform::ProcessStartTime(pid), 0u);
}

TEST_F(LocalManager, TheServiceReportsItsOwnState) {
  Install("\"" + script + "\"");
  auto reporter = platform::OpenLocalStatusReporter(dir, "Trawlmeter");
  // The reporter writes the same state file that QueryState reads, so each report is visible at
  // once.
  reporter->Report(ServiceState::Running);  // this test process plays the service
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::Running);
  reporter->Report(ServiceState::StopPending);
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::StopPending);
  reporter->Report(ServiceState::Stopped);
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::Stopped);
}

TEST_F(LocalManager, ARecordedProcessThatDiedReadsAsStopped) {
  Install("\"" + script + "\"");
  pid_t child = fork();
  if (child == 0) _exit(0);
  // Reaping the child makes its pid surely dead before it goes into the state file.
  waitpid(child, nullptr, 0);
  std::ofstream(dir + "trawlmeter.state") << "Running " << child << " 12345\n";
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::Stopped);
  // A live pid with another start time is another process that reused the number.
  std::ofstream(dir + "trawlmeter.state") << "Running " << getpid() << " 1\n";
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::Stopped);
}

TEST_F(LocalManager, StartFailuresAreReported) {
  // A service that is not installed cannot be started.
  EXPECT_THROW(manager->Start("Trawlmeter"), EOSError);  // not installed
  Install("\"" + dir + "missing\" /svc");
  try {
    manager->Start("Trawlmeter");
    FAIL() << "missing program started";
  } catch (const EOSError& e) {
    // The message is the system's text for the failed launch, not a message of the manager's own.
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  EXPECT_EQ(manager->QueryState("Trawlmeter"), ServiceState::Stopped);
}

TEST(StatusReporter, NotifySocketGetsReadyAndStopping) {
  char tmpl[] = "/tmp/trawl_ntf_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string path = dir + "/notify";
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The variable is set only for OpenServiceStatusReporter, which keeps the path it read, so
  // unsetting it afterwards does not affect later reports.
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  auto reporter = platform::OpenServiceStatusReporter("Trawlmeter");
  unsetenv("NOTIFY_SOCKET");
  auto receive = [&] {
    char buf[256];
    // MSG_DONTWAIT makes a missing datagram show up as "<nothing>" instead of blocking the test.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("<nothing>");
  };
  reporter->Report(ServiceState::Running);
  EXPECT_EQ(receive().rfind("READY=1\n", 0), 0u);
  reporter->Report(ServiceState::StopPending);
  EXPECT_EQ(receive().rfind("STOPPING=1\n", 0), 0u);
  close(fd);
  fs::remove_all(dir);
}

}  // namespace
