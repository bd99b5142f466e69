// "trawlmeter /password": what is stored, what is asked, and when nothing changes.
#include "web/PasswordCommand.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "web/WebAuth.h"

namespace {

// What one run left behind: the exit code, the text of both streams, and each prompt in the order
// it was asked, so a test can count how often the password was asked for.
struct CommandRun {
  int code;
  std::string out, err;
  std::vector<std::string> prompts;
};

CommandRun SetPassword(platform::Registry& registry, bool interactive, std::deque<std::optional<std::string>> lines) {
  CommandRun run;
  std::ostringstream out, err;
  run.code = SetAdminPasswordCommand(
      registry, interactive,
      [&](const std::string& prompt) {
        run.prompts.push_back(prompt);
        // Lines are handed out front first; once the deque is empty every further prompt gets
        // nullopt, as at end of input.
        auto line = lines.empty() ? std::nullopt : lines.front();
        if (!lines.empty()) lines.pop_front();
        return line;
      },
      out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::optional<std::string> StoredHash(platform::Registry& registry) {
  auto v = registry.ReadValue(kSettingsKey, "AdminPasswordHash");
  if (!v) return std::nullopt;
  // The value is read back as its string alternative, the type the command wrote.
  return std::get<std::string>(*v);
}

TEST(PasswordCommand, StoresOnlyTheHash) {
  // From a pipe: one line. (The product's iteration count makes this the slow case.)
  platform::MemoryRegistry registry;
  CommandRun piped = SetPassword(registry, false, {"Pipe-Secret-1"});
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.prompts.size(), 1u);
  const auto hash = StoredHash(registry);
  ASSERT_TRUE(hash);
  // rfind with start 0 can only match at position 0, so this checks that the stored text begins
  // with the scheme and the iteration count.
  EXPECT_EQ(hash->rfind("pbkdf2-sha256$600000$", 0), 0u);
  // The plain password must appear neither in the stored value nor, as checked below, in what the
  // command printed.
  EXPECT_EQ(hash->find("Pipe-Secret-1"), std::string::npos);
  EXPECT_TRUE(VerifyAdminPassword("Pipe-Secret-1", *hash));
  EXPECT_EQ(piped.out.find("Pipe-Secret-1"), std::string::npos);
}

TEST(PasswordCommand, NothingChangesWithoutAGoodPassword) {
  platform::MemoryRegistry registry;
  const struct {
    bool interactive;
    std::deque<std::optional<std::string>> lines;
    const char* message;
  } cases[] = {
      {false, {std::nullopt}, "No password was given"},
      {false, {""}, "No password was given"},
      {true, {"abc", "abd"}, "The two passwords differ"},
      {true, {"abc", std::nullopt}, "The two passwords differ"},
  };
  // One registry serves every case, so StoredHash staying empty after each run also shows that no
  // earlier failing case wrote anything.
  for (const auto& c : cases) {
    CommandRun run = SetPassword(registry, c.interactive, c.lines);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(StoredHash(registry));
  }
}

}  // namespace
