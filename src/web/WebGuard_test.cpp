// Same-site, redirect, Host and loopback checks.
#include "web/WebGuard.h"

#include <gtest/gtest.h>

namespace {

TEST(WebGuard, RequestOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* origin;
    const char* referer;
    const char* host;
    bool https;
    TSiteOrigin expected;
  } cases[] = {
      {"", "", "127.0.0.1:8040", false, TSiteOrigin::None},
      {"http://127.0.0.1:8040", "", "127.0.0.1:8040", false, TSiteOrigin::Same},
      {"HTTP://Trawl.LAN:8040", "", "trawl.lan:8040", false, TSiteOrigin::Same},
      {"http://evil.example", "", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"http://127.0.0.1:8041", "", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"https://127.0.0.1:8040", "", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"http://127.0.0.1:8040", "", "127.0.0.1:8040", true, TSiteOrigin::Foreign},
      {"null", "", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"http://a", "", "a:80", false, TSiteOrigin::Same},  // default ports
      {"https://a:443", "", "a", true, TSiteOrigin::Same},
      {"http://[::1]:8040", "", "[::1]:8040", false, TSiteOrigin::Same},
      {"http://127.0.0.1:8040", "", "", false, TSiteOrigin::Foreign},
      // The Referer decides only without an Origin.
      {"", "http://127.0.0.1:8040/config/settings.html", "127.0.0.1:8040", false, TSiteOrigin::Same},
      {"", "http://evil.example/x", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"", "http://127.0.0.1:8040@evil.example/", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"", "/config/settings.html", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"http://evil.example", "http://127.0.0.1:8040/", "127.0.0.1:8040", false, TSiteOrigin::Foreign},
      {"http://127.0.0.1:8040", "http://evil.example/", "127.0.0.1:8040", false, TSiteOrigin::Same},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RequestOrigin(c.origin, c.referer, c.host, c.https), c.expected)
        << c.origin << " | " << c.referer << " | " << c.host;
}

TEST(WebGuard, RedirectsStayOnTheSite) {
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"/config/user.html?username=a", "/config/user.html?username=a"},
      {"http://127.0.0.1:8040/config/user.html?x=1", "/config/user.html?x=1"},
      {"http://127.0.0.1:8040", "/"},
      {"http://evil.example/x", "/"},
      {"https://127.0.0.1:8040/x", "/"},
      {"//evil.example/x", "/"},
      {"/\\evil.example", "/"},
      {"http://127.0.0.1:8040//evil.example/", "/"},
      {"/x\r\nSet-Cookie: a=b", "/"},
      {"javascript:alert(1)", "/"},
      {"evil.example", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeRedirect(c.target, "127.0.0.1:8040", false), c.expected) << c.target;
}

TEST(WebGuard, HostMustNameThisMachine) {
  const std::vector<std::string> own = {"trawlbox"};
  const std::vector<std::string> extra = SplitNameList("Trawl.Example.LAN, monitor;  other");
  EXPECT_EQ(extra, (std::vector<std::string>{"trawl.example.lan", "monitor", "other"}));
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"", true},
      {"127.0.0.1:8040", true},
      {"192.168.7.2", true},
      {"[::1]:8040", true},
      {"[fe80::1]", true},
      {"localhost:8040", true},
      {"LOCALHOST.", true},
      {"app.localhost", true},
      {"trawlbox:8040", true},
      {"TRAWLBOX", true},
      {"trawl.example.lan:8040", true},
      {"evil.example:8040", false},
      {"trawlbox.evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {":8040", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, own, extra), c.allowed) << c.host;
}

TEST(WebGuard, LoopbackPeers) {
  for (const char* a : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsLoopbackPeer(a)) << a;
  for (const char* a : {"192.168.7.2", "::ffff:192.168.7.2", "::2", "", "localhost", "128.0.0.1"})
    EXPECT_FALSE(IsLoopbackPeer(a)) << a;
}

}  // namespace

namespace {

TEST(WebGuard, CookieValueByExactName) {
  EXPECT_EQ(CookieValue("a=1; trawl_session=XYZ; b=2", "trawl_session"), "XYZ");
  EXPECT_EQ(CookieValue("trawl_session=first; trawl_session=second", "trawl_session"), "first");
  EXPECT_EQ(CookieValue("xtrawl_session=1; trawl_session_old=2", "trawl_session"), "");
  EXPECT_EQ(CookieValue("trawl_session", "trawl_session"), "");
  EXPECT_EQ(CookieValue("", "trawl_session"), "");
}

}  // namespace
