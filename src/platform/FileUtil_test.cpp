// Reading a site file whole: regular files only, and a pipe or folder refused at once
// rather than waited on.
#include "platform/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(FileUtil, ReadRegularFileTakesRegularFilesWholeAndRefusesTheRest) {
  char dirTemplate[] = "/tmp/trawl_fileutil_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string big(100000, 'x');  // more than one read's worth
  std::ofstream(dir + "/empty");
  std::ofstream(dir + "/big") << big;
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);  // no writer: opening it must not wait

  const struct {
    const char* name;
    int error;
    std::string content;
  } cases[] = {
      {"/big", 0, big}, {"/empty", 0, ""}, {"/missing", ENOENT, ""}, {"/folder", EISDIR, ""}, {"/pipe", ENODEV, ""},
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(platform::ReadRegularFile(dir + c.name, out), c.error) << c.name;
    EXPECT_EQ(out, c.content) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
