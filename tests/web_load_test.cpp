// The web server under load and bad input, on loopback with a bounded number of
// requests: many keep-alive clients at once while settings posts arrive, and malformed
// or stalled requests beside them. Nothing here is timed; every client has timeouts so
// a hang ends as a failure instead of a stuck test.
#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "web/WebAuth.h"
#include "web_support.h"

using webtest::HttpAnswer;
using webtest::WebSite;

namespace {

constexpr int kClients = 16;
constexpr int kRequestsPerClient = 30;
constexpr int kPosts = 20;

class WebLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Write("webfiles/template.html", "<t>%body%</t>");
    site.Write("webfiles/index.html", "INDEX");
    site.Write("webfiles/page.htm", "STATIC");
    site.Write("config/settings.html", "port=%bindport%");
    site.Start();
  }
  WebSite site;
};

// Many keep-alive clients and a stream of settings posts at once; with a cookie every
// request carries it (the administrator logged in).
void KeepAliveClientsAndPosts(WebSite& site, const std::string& cookie) {
  // A client that starts a request and never finishes it holds one connection; the
  // others must not wait for it.
  int stalled = webtest::ConnectLoopback(site.port);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(webtest::SendAll(stalled, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", site.port);
      client.set_keep_alive(true);
      client.set_connection_timeout(10);
      client.set_read_timeout(20);
      if (!cookie.empty()) client.set_default_headers({{"Cookie", cookie}});
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const int kind = (c + i) % 3;
        const char* path = kind == 0 ? "/" : kind == 1 ? "/page.htm" : "/config/settings.html";
        auto res = client.Get(path);
        bool ok = res && res->status == 200;
        if (ok && kind == 0) ok = res->body == "<t>INDEX</t>";
        if (ok && kind == 1) ok = res->body == "STATIC";
        if (ok && kind == 2) ok = res->body.rfind("<t>port=", 0) == 0;
        if (!ok) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    httplib::Client client("127.0.0.1", site.port);
    client.set_keep_alive(true);
    client.set_read_timeout(20);
    if (!cookie.empty()) client.set_default_headers({{"Cookie", cookie}});
    for (int i = 1; i <= kPosts; ++i) {
      auto res = client.Post("/config/post.dws", "port=" + std::to_string(9000 + i) + "&dbolddays=" + std::to_string(i),
                             "application/x-www-form-urlencoded");
      if (!res || res->status != 302) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  ::close(stalled);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(site.reloads.load(), kPosts);
  EXPECT_EQ(site.settings->BindPort.load(), 9000 + kPosts);
  EXPECT_EQ(site.settings->DbOldDays.load(), kPosts);
}

TEST_F(WebLoadTest, KeepAliveClientsAndPostsAreAllServed) { KeepAliveClientsAndPosts(site, ""); }

// The same with an administrator password set: every request is let in by the session
// cookie of one login (checked without hashing the password again).
TEST_F(WebLoadTest, KeepAliveClientsWithASessionCookie) {
  site.settings->StoreAdminPasswordHash(HashAdminPassword("Load-Pass-1", 1000));
  HttpAnswer login = webtest::PostForm(site.port, "/login.dws", "password=Load-Pass-1");
  ASSERT_EQ(login.Status, 302);
  const std::string setCookie = login.Header("set-cookie");
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  // Without it the settings are closed: the cookie is what opens them below.
  EXPECT_EQ(webtest::Get(site.port, "/config/settings.html").Status, 403);
  KeepAliveClientsAndPosts(site, cookie);
}

TEST_F(WebLoadTest, MalformedRequestsDoNotStopTheServer) {
  const std::string longPath = "/" + std::string(8000, 'a');
  const std::string hugeHeader = "X-Big: " + std::string(100000, 'b') + "\r\n";
  const std::string requests[] = {
      "GET /%zz%4%%00%ZZ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /index.html?%%%&=&&a=%GG HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /%0a%0d%01 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET " + longPath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /" + std::string(20000, 'c') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n" + hugeHeader + "Connection: close\r\n\r\n",
      "POST /config/post.dws HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 5000000\r\nConnection: close\r\n\r\nport=1",
      "GARBAGE\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\nConnection: close\r\n\r\n",
  };
  // Each one gets whatever answer the server gives (or a closed connection); what
  // matters is that the server still answers a good request after every one.
  for (const auto& raw : requests) {
    webtest::RawExchange(site.port, raw);
    HttpAnswer good = webtest::Get(site.port, "/index.html");
    EXPECT_EQ(good.Status, 200) << "after " << raw.substr(0, 60);
  }
  // The oversized post was refused before it was applied.
  EXPECT_EQ(site.reloads.load(), 0);

  // Clients that connect and then send nothing, or stall halfway, beside a normal one.
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    int fd = webtest::ConnectLoopback(site.port);
    ASSERT_GE(fd, 0);
    if (i % 2) webtest::SendAll(fd, "POST /config/post.dws HTTP/1.1\r\nContent-Length: 100\r\n\r\nport=");
    idle.push_back(fd);
  }
  EXPECT_EQ(webtest::Get(site.port, "/page.htm").Body, "STATIC");
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(site.reloads.load(), 0);
}

}  // namespace
