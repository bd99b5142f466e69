// Machine facts: the folder of the executable and the operating system line.
#include "platform/System.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>

namespace {

TEST(System, HomeDirIsTheExecutablesFolderUnlessOverridden) {
  unsetenv("TRAWLMETER_HOME");
  std::string exe = platform::ExecutablePath();
  EXPECT_EQ(platform::HomeDir(), exe.substr(0, exe.find_last_of('/') + 1));
  setenv("TRAWLMETER_HOME", "/srv/trawl", 1);
  EXPECT_EQ(platform::HomeDir(), "/srv/trawl/");
  unsetenv("TRAWLMETER_HOME");
}

TEST(System, OperatingSystemLineNamesTheRealSystem) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  std::string line = platform::OperatingSystemLine();
  EXPECT_EQ(line.rfind(std::string("Operating System: ") + u.sysname + " (", 0), 0u) << line;
  EXPECT_NE(line.find(u.release), std::string::npos) << line;
  EXPECT_NE(line.find(" Build "), std::string::npos) << line;
}

}  // namespace
