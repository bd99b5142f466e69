// Password hashes, Basic credentials, sessions and the failed-login slow-down.
#include "web/WebAuth.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/Clock.h"

namespace {

// The clock counts in days, so one second is 1/86400 of a day; 0.5 * kSecond below is half a
// second.
constexpr double kSecond = 1.0 / 86400;

TEST(WebAuth, HashHasTheStoredFormAndVerifiesOnlyItsPassword) {
  // The product's own count once, to show the form; the rest use a small count so the
  // suite stays quick (a stored hash carries its count).
  const std::string real = HashAdminPassword("s3cret pass");
  // rfind at position 0 matches only at the start, so this checks the prefix with the default
  // count of 600000 iterations.
  EXPECT_EQ(real.rfind("pbkdf2-sha256$600000$", 0), 0u) << real;
  EXPECT_EQ(real.find("s3cret"), std::string::npos);
  EXPECT_TRUE(IsAdminPasswordHash(real));
  EXPECT_TRUE(VerifyAdminPassword("s3cret pass", real));
  EXPECT_FALSE(VerifyAdminPassword("s3cret pasS", real));

  const std::string a = HashAdminPassword("x", 1000);
  const std::string b = HashAdminPassword("x", 1000);
  // The same password and count still give different texts because every hash draws a fresh
  // 16-byte salt.
  EXPECT_NE(a, b) << "each hash has its own salt";
  EXPECT_TRUE(VerifyAdminPassword("x", a));
  EXPECT_TRUE(VerifyAdminPassword("x", b));
  EXPECT_FALSE(VerifyAdminPassword("", a));
  // An empty password hashes and verifies like any other.
  EXPECT_TRUE(VerifyAdminPassword("", HashAdminPassword("", 1000)));
}

TEST(WebAuth, DamagedStoredHashesNeverMatch) {
  const std::string good = HashAdminPassword("pw", 1000);
  // last is the '$' before the hash part, so the cases below can replace just the hash part or add
  // a field after it.
  const size_t last = good.rfind('$');
  // Each case breaks one thing: the whole form, the algorithm name, a count of zero, a negative or
  // an oversized count, the hash length, an extra field, or a hash part that is not base64.
  for (const std::string& stored :
       {std::string(""), std::string("pw"), std::string("pbkdf2-sha256$1000$$"),
        "pbkdf2-sha1" + good.substr(13), "pbkdf2-sha256$0" + good.substr(good.find('$', 14)),
        "pbkdf2-sha256$-5" + good.substr(good.find('$', 14)),
        "pbkdf2-sha256$999999999999" + good.substr(good.find('$', 14)),
        good.substr(0, last) + "$AAAA", good + "$x", good.substr(0, last + 1) + "!!!!"}) {
    // Both checks must refuse every damaged text.
    EXPECT_FALSE(IsAdminPasswordHash(stored)) << stored;
    EXPECT_FALSE(VerifyAdminPassword("pw", stored)) << stored;
  }
}

TEST(WebAuth, BasicCredentialsOnlyForAdmin) {
  struct Case {
    const char* header;
    std::optional<std::string> password;
  } cases[] = {
      {"Basic YWRtaW46czNjcmV0", "s3cret"},          // admin:s3cret
      {"basic   YWRtaW46czNjcmV0  ", "s3cret"},      // scheme in any case, blanks
      {"Basic YWRtaW46YTpi", "a:b"},                 // admin:a:b, the password keeps its ":"
      {"Basic YWRtaW46", ""},                        // admin: (empty password)
      {"Basic cm9vdDpzM2NyZXQ=", std::nullopt},      // root:s3cret
      {"Basic QURNSU46czNjcmV0", std::nullopt},      // ADMIN:s3cret
      {"Basic YWRtaW4=", std::nullopt},              // no colon
      {"Basic !!!!", std::nullopt},
      {"Bearer YWRtaW46czNjcmV0", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals checks presence as well as value, so the "admin:" case must yield an empty
  // string while the refused cases yield nothing at all.
  for (const auto& c : cases) EXPECT_EQ(BasicAdminPassword(c.header), c.password) << c.header;
}

TEST(WebAuth, TokensAreLongRandomAndCookieSafe) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string t = RandomToken();
    // 32 bytes in unpadded base64 take 43 characters: 30 bytes make 40, the last 2 bytes make 3.
    EXPECT_EQ(t.size(), 43u);  // 256 bits
    // The URL-safe base64 alphabet, with '-' and '_' in place of '+' and '/' and no '=' padding.
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(WebAuth, SessionsExpireWhenIdleAndAreBounded) {
  platform::ManualClock clock(1000, 45000.0);
  TWebSessions sessions(clock);
  const std::string a = sessions.Create();
  EXPECT_TRUE(sessions.Touch(a));
  EXPECT_FALSE(sessions.Touch(a + "x"));
  EXPECT_FALSE(sessions.Touch(""));

  // Use keeps a session alive; 12 hours without use ends it.
  clock.SetNow(45000.0 + 0.4);
  EXPECT_TRUE(sessions.Touch(a));
  // The Touch at 0.4 restarts the idle time, so just under 0.5 days after it the session is still
  // live.
  clock.SetNow(45000.0 + 0.4 + 0.5 - kSecond);
  EXPECT_TRUE(sessions.Touch(a));
  // The last use was at 0.9 days minus a second, so this is 0.5 days plus a second later, past
  // kIdleDays.
  clock.SetNow(45000.0 + 0.4 + 1.0);
  EXPECT_FALSE(sessions.Touch(a));
  EXPECT_FALSE(sessions.Touch(a)) << "an expired session does not come back";

  const std::string b = sessions.Create();
  sessions.Remove(b);
  EXPECT_FALSE(sessions.Touch(b));

  // A full table gives up its least recently used session.
  const std::string first = sessions.Create();
  const std::string second = sessions.Create();
  // With first and second, this creates kMaxSessions sessions after the ended ones.
  for (size_t i = 0; i < TWebSessions::kMaxSessions - 2; ++i) sessions.Create();
  EXPECT_TRUE(sessions.Touch(first));
  // Touch just made first the most recently used, so this Create pushes out second.
  sessions.Create();
  EXPECT_TRUE(sessions.Touch(first));
  EXPECT_FALSE(sessions.Touch(second));

  sessions.Clear();
  EXPECT_FALSE(sessions.Touch(first));
}

TEST(WebAuth, FailedLoginsWaitLongerEachTimeAndPerAddress) {
  platform::ManualClock clock(1000, 45000.0);
  TLoginThrottle throttle(clock);
  EXPECT_EQ(throttle.WaitSeconds("192.0.2.1"), 0);

  // The wait is 2^(n-1) seconds: 1 to 32 for the first six failures, then 64 would exceed
  // kMaxDelaySeconds and is capped at 60.
  const double expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (double delay : expected) {
    throttle.Failed("192.0.2.1");
    EXPECT_NEAR(throttle.WaitSeconds("192.0.2.1"), delay, 1e-3);
    // Each wait is measured from the latest failure: moving delay minus half a second leaves 0.5
    // seconds, and the other half leaves 0.
    clock.SetNow(clock.Now() + (delay - 0.5) * kSecond);
    EXPECT_NEAR(throttle.WaitSeconds("192.0.2.1"), 0.5, 1e-3);
    clock.SetNow(clock.Now() + 0.5 * kSecond);
    EXPECT_EQ(throttle.WaitSeconds("192.0.2.1"), 0);
  }
  EXPECT_EQ(throttle.WaitSeconds("192.0.2.2"), 0) << "other addresses are not slowed";

  // A success, or an hour without failures, starts the count afresh.
  throttle.Succeeded("192.0.2.1");
  throttle.Failed("192.0.2.1");
  EXPECT_NEAR(throttle.WaitSeconds("192.0.2.1"), 1, 1e-3);
  throttle.Failed("192.0.2.1");
  // Two hours exceed kForgetDays, so the next failure counts as the first again and waits 1
  // second, not 4.
  clock.SetNow(clock.Now() + 2.0 / 24);
  throttle.Failed("192.0.2.1");
  EXPECT_NEAR(throttle.WaitSeconds("192.0.2.1"), 1, 1e-3);

  // The table stays bounded however many addresses fail.
  for (int i = 0; i < 3000; ++i) throttle.Failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  EXPECT_LE(throttle.Size(), TLoginThrottle::kMaxAddresses);
  // The last address is i = 2999 = 11 * 256 + 183; the longest quiet addresses give way, so this
  // one is still waiting.
  EXPECT_GT(throttle.WaitSeconds("10.0.11.183"), 0) << "the latest failure is kept";
}

}  // namespace
