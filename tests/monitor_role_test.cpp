// The no-switch role where no window can be shown: it prints the status line and the
// site's address from the settings and ends with exit code 0, also when a display is
// named but cannot be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "monitor/MonitorRole.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace {

namespace fs = std::filesystem;

class MonitorRole : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("monitor_role_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("TRAWLMETER_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    setenv("TRAWLMETER_SERVICE_MANAGER", "local", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteSettings(const std::string& values) {
    std::ofstream(dir_ / "registry.reg")
        << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n" << values << "\n";
  }

  // Runs the role and returns what it printed; the exit code goes to code.
  std::string Run(int& code) {
    char name[] = "trawlmeter";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    code = RunMonitor(1, argv);
    return testing::internal::GetCapturedStdout();
  }

  fs::path dir_;
};

TEST_F(MonitorRole, NoDisplayPrintsStatusAndAddress) {
  unsetenv("DISPLAY");
  WriteSettings("\"BindIpAddress\"=dword:c0a8010a\n\"BindPort\"=dword:00000050\n");
  int code = -1;
  EXPECT_EQ(Run(code), "Trawlmeter service is not installed.\nhttp://192.168.1.10:80\n");
  EXPECT_EQ(code, 0);

  auto registry = platform::OpenRegistryFile((dir_ / "registry.reg").string());
  platform::OpenServiceManager(*registry)->Create({"Trawlmeter", "Trawlmeter Internet Reporting", "/bin/true", true});
  EXPECT_EQ(Run(code), "Trawlmeter service has been stopped.\nhttp://192.168.1.10:80\n");
}

// Defaults (an empty settings file): all local addresses read as 127.0.0.1, port 8040.
// The display named here does not exist: the window cannot open, so the role prints.
TEST_F(MonitorRole, UnreachableDisplayFallsBackToPrinting) {
  setenv("DISPLAY", ":87", 1);
  int code = -1;
  EXPECT_EQ(Run(code), "Trawlmeter service is not installed.\nhttp://127.0.0.1:8040\n");
  EXPECT_EQ(code, 0);
}

}  // namespace
