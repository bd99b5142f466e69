// Machine facts: the folder of the executable and the operating system line.
#include "platform/System.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace {

TEST(System, HomeDirIsTheExecutablesFolderUnlessOverridden) {
  // Cleared first so that a value left in the environment cannot turn the default case into the
  // override case.
  unsetenv("TRAWLMETER_HOME");
  std::string exe = platform::ExecutablePath();
  // The expected folder is derived the same way, and it ends with the slash after the folder.
  EXPECT_EQ(platform::HomeDir(), exe.substr(0, exe.find_last_of('/') + 1));
  // Set without a trailing slash, to show that HomeDir adds one.
  setenv("TRAWLMETER_HOME", "/srv/trawl", 1);
  EXPECT_EQ(platform::HomeDir(), "/srv/trawl/");
  // Restored so that later tests see the default folder.
  unsetenv("TRAWLMETER_HOME");
}

TEST(System, OperatingSystemLineNamesTheRealSystem) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  std::string line = platform::OperatingSystemLine();
  // rfind at position 0 tests a prefix: the line must open with the label and the real system
  // name.
  EXPECT_EQ(line.rfind(std::string("Operating System: ") + u.sysname + " (", 0), 0u) << line;
  EXPECT_NE(line.find(u.release), std::string::npos) << line;
  EXPECT_NE(line.find(" Build "), std::string::npos) << line;
}

}  // namespace

namespace {

// The monitor finds a service started by hand through the process list: a program of a
// given name, its arguments, and a variable of its environment.
TEST(Process, CommandLinesAndEnvironmentOfOtherProcesses) {
  // The process ID in both names keeps concurrent runs from sharing a folder or a program name.
  const std::string dir = "/tmp/trawl_process_test_" + std::to_string(::getpid());
  const std::string program = dir + "/trawl-probe-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // A copy of sleep under a unique name, so a search by program name can match only this child.
  std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    // The child's environment holds this one variable and nothing else.
    char* envp[] = {const_cast<char*>("TRAWLMETER_REGISTRY=/tmp/probe.reg"), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  const std::string name = program.substr(program.find_last_of('/') + 1);
  std::vector<platform::ProcessCommand> found;
  // Up to 200 tries 10 ms apart, about two seconds. Until execve runs, the child still carries the
  // test binary's name.
  for (int i = 0; i < 200 && found.empty(); ++i) {  // until the child has executed
    found = platform::CommandLinesOf(name);
    if (found.empty()) ::usleep(10000);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Pid, child);
  // Args start with argv[0] as it was passed, the full path.
  EXPECT_EQ(found[0].Args, (std::vector<std::string>{program, "30"}));
  EXPECT_EQ(platform::ProcessEnvironmentValue(child, "TRAWLMETER_REGISTRY"), std::optional<std::string>("/tmp/probe.reg"));
  // For a live process, a variable it lacks reads as an empty string, not as nothing.
  EXPECT_EQ(platform::ProcessEnvironmentValue(child, "HOME"), std::optional<std::string>(""));
  EXPECT_TRUE(platform::CommandLinesOf("no-such-program-here").empty());
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(platform::ProcessEnvironmentValue(child, "HOME").has_value());  // gone
  std::filesystem::remove_all(dir);
}

}  // namespace
