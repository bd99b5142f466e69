// The protected administration site: who gets which pages (loopback or not, with or
// without a password, each AnonAccess, cookie, Basic, wrong password, expired session),
// refusal of changes sent by other sites' pages with the settings file unchanged, the
// password stored only as a hash, the login slow-down, the DNS-rebinding Host check,
// and HTTPS with a certificate the test makes.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "web/WebAuth.h"
#include "web/WebLogin.h"
#include "web_support.h"

using webtest::Get;
using webtest::HttpAnswer;
using webtest::PostForm;
using webtest::Request;
using webtest::WebSite;

namespace {

constexpr double kSecond = 1.0 / 86400;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A form post as a browser sends it, with the Host header naming the port.
HttpAnswer BrowserPost(int port, const std::string& target, const std::string& form,
                       const std::string& extraHeaders = "") {
  return webtest::RawExchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                                        extraHeaders + "Content-Length: " + std::to_string(form.size()) +
                                        "\r\n\r\n" + form);
}

// The text between "<nav" and "</nav>": the menu.
std::string Menu(const std::string& page) {
  const size_t start = page.find("<nav");
  const size_t end = page.find("</nav>");
  return start == std::string::npos || end == std::string::npos ? "" : page.substr(start, end - start);
}

// The site over a registry file of its own, so a test can compare the file itself.
class SecureSite : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Write("webfiles/template.html", "[%loginlink%|%body%]");
    site.Write("webfiles/index.html", "INDEX");
    site.Write("webfiles/page.htm", "STATIC");
    site.Write("reports/day.dws", "REPORT");
    site.Write("config/settings.html", "SETTINGS port=%bindport%");
    site.Start();
  }

  // Sets the password with a small iteration count (the stored hash carries its count;
  // the product's own count is shown once, in HashIsStoredNeverThePassword).
  void SetPassword(const std::string& password) {
    site.settings->StoreAdminPasswordHash(HashAdminPassword(password, 1000));
  }

  // The handler called directly, as a request from any address would reach it.
  TWebResponse Call(const std::string& remote, const std::string& target, const std::string& cookie = "",
                    const std::string& authorization = "", const std::string& method = "GET") {
    TWebRequest request;
    request.Method = method;
    request.Target = target;
    request.Path = DecodeRequestPath(target);
    const size_t q = target.find('?');
    request.Params = DecodeParams(q == std::string::npos ? "" : target.substr(q + 1));
    request.RemoteAddr = remote;
    request.Host = "192.168.7.2:8040";
    request.Cookie = cookie;
    request.Authorization = authorization;
    TWebResponse response;
    site.web->HttpServerCommandGet(request, response);
    return response;
  }

  // Logs in over HTTP and returns the "Cookie:" header line for later requests.
  std::string LogIn(const std::string& password) {
    HttpAnswer a = PostForm(site.port, "/login.dws", "password=" + password + "&redirect=/config/settings.html");
    EXPECT_EQ(a.Status, 302) << a.Raw;
    const std::string cookie = a.Header("set-cookie");
    return "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n";
  }

  WebSite site;
};

// "Basic " + base64 of "admin:<password>".
std::string BasicHeader(const std::string& password) {
  static const char* const k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = "admin:" + password;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t n = (uint8_t(in[i]) << 16) | (i + 1 < in.size() ? uint8_t(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? uint8_t(in[i + 2]) : 0);
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[n & 63] : '=';
  }
  return "Basic " + out;
}

TEST_F(SecureSite, AccessTable) {
  enum Credential { None, Cookie, Basic, WrongBasic, ExpiredCookie };
  struct Case {
    bool password;
    bool loopback;
    TAnonAccess anon;
    Credential credential;
    int config, report, page;
  };
  const Case cases[] = {
      // No password: the machine itself keeps the level as set; other addresses get
      // at most Reports.
      {false, true, aaFullAccess, None, 200, 200, 200},
      {false, true, aaReports, None, 403, 200, 200},
      {false, true, aaNoAccess, None, 403, 403, 403},
      {false, false, aaFullAccess, None, 403, 200, 200},
      {false, false, aaReports, None, 403, 200, 200},
      {false, false, aaNoAccess, None, 403, 403, 403},
      // Credentials mean nothing while no password is set.
      {false, false, aaFullAccess, Basic, 403, 200, 200},
      // A password: without it at most Reports from everywhere; with it Full Access.
      {true, true, aaFullAccess, None, 403, 200, 200},
      {true, true, aaReports, None, 403, 200, 200},
      {true, true, aaNoAccess, None, 403, 403, 403},
      {true, false, aaFullAccess, None, 403, 200, 200},
      {true, false, aaNoAccess, None, 403, 403, 403},
      {true, false, aaNoAccess, Cookie, 200, 200, 200},
      {true, true, aaNoAccess, Basic, 200, 200, 200},
      {true, false, aaReports, Basic, 200, 200, 200},
      {true, false, aaFullAccess, WrongBasic, 401, 401, 401},
      {true, false, aaFullAccess, ExpiredCookie, 403, 200, 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << n++);
    site.settings->AnonAccess = c.anon;
    site.web.reset();
    site.settings->StoreAdminPasswordHash("");
    site.Start();
    if (c.password) SetPassword("right");
    const std::string remote = c.loopback ? "127.0.0.1" : "192.168.7.9";
    std::string cookie, authorization;
    if (c.credential == Cookie || c.credential == ExpiredCookie) {
      site.settings->AnonAccess = aaFullAccess;
      TWebResponse login = Call(remote, "/login.dws?password=right", "", "", "POST");
      ASSERT_EQ(login.Status, 302);
      cookie = login.Headers["Set-Cookie"].substr(0, login.Headers["Set-Cookie"].find(';'));
      site.settings->AnonAccess = c.anon;
      if (c.credential == ExpiredCookie) site.clock.SetNow(site.clock.Now() + TWebSessions::kIdleDays + kSecond);
    }
    if (c.credential == Basic) authorization = BasicHeader("right");
    if (c.credential == WrongBasic) authorization = BasicHeader("wrong");
    for (const auto& [target, expected] : {std::pair<std::string, int>{"/config/settings.html", c.config},
                                           {"/reports/day.dws", c.report},
                                           {"/index.html", c.page}}) {
      if (c.credential == WrongBasic) site.clock.SetNow(site.clock.Now() + 1);  // past the slow-down
      TWebResponse r = Call(remote, target, cookie, authorization);
      EXPECT_EQ(r.Status, expected) << target;
      if (expected == 401) {
        EXPECT_EQ(r.Headers["WWW-Authenticate"].rfind("Basic realm=", 0), 0u);
      }
    }
  }
}

TEST_F(SecureSite, RefusalPagesSayWhyAndTheMenuFitsTheLevel) {
  // Another address, no password: how to set one.
  TWebResponse remote = Call("192.168.7.9", "/config/settings.html");
  EXPECT_EQ(remote.Status, 403);
  EXPECT_NE(remote.Body.find("from this machine only until an administrator password is set"), std::string::npos)
      << remote.Body;
  EXPECT_NE(remote.Body.find("trawlmeter /password"), std::string::npos);
  // With a password: a login link that comes back to the page.
  SetPassword("right");
  TWebResponse anonymous = Call("127.0.0.1", "/config/settings.html?x=1");
  EXPECT_EQ(anonymous.Status, 403);
  EXPECT_NE(anonymous.Body.find("needs the administrator password"), std::string::npos) << anonymous.Body;
  EXPECT_NE(anonymous.Body.find("/login.dws?redirect=/config/settings.html%3Fx%3D1"), std::string::npos)
      << anonymous.Body;
  EXPECT_EQ(anonymous.Body.rfind("[<a href=\"/login.dws\">Log in</a>|", 0), 0u) << anonymous.Body;

  // The product's menu: settings only at Full Access, nothing but the login link at No
  // Access.
  site.CopyProductSite();
  const std::string cookie = LogIn("right");
  HttpAnswer full = Request(site.port, "GET", "/config/settings.html", cookie);
  EXPECT_EQ(full.Status, 200);
  EXPECT_NE(Menu(full.Body).find("href=\"/config/settings.html\""), std::string::npos);
  EXPECT_NE(Menu(full.Body).find("href=\"/logout.dws\">Log out"), std::string::npos);
  EXPECT_NE(full.Body.find("action=\"/config/password.dws\""), std::string::npos);
  HttpAnswer reports = Get(site.port, "/");
  EXPECT_EQ(reports.Status, 200);
  EXPECT_EQ(Menu(reports.Body).find("href=\"/config/settings.html\""), std::string::npos) << Menu(reports.Body);
  EXPECT_NE(Menu(reports.Body).find("href=\"/reports/database.dws\""), std::string::npos);
  EXPECT_NE(Menu(reports.Body).find("href=\"/login.dws\">Log in"), std::string::npos);
  site.settings->AnonAccess = aaNoAccess;
  HttpAnswer none = Get(site.port, "/");
  EXPECT_EQ(none.Status, 403);
  EXPECT_EQ(Menu(none.Body).find("href=\"/reports/"), std::string::npos) << Menu(none.Body);
  EXPECT_EQ(Menu(none.Body).find("href=\"/\""), std::string::npos);
  EXPECT_NE(none.Body.find("needs the administrator password"), std::string::npos);
  EXPECT_NE(Menu(none.Body).find("href=\"/login.dws\">Log in"), std::string::npos);
  // Without a password, No Access on the machine itself: switched off, nothing to log
  // in with.
  site.settings->StoreAdminPasswordHash("");
  HttpAnswer off = Get(site.port, "/");
  EXPECT_EQ(off.Status, 403);
  EXPECT_NE(off.Body.find("Anonymous access to this page is switched off"), std::string::npos);
  EXPECT_EQ(Menu(off.Body).find("Log in"), std::string::npos);
  // The login page itself stays open at No Access.
  EXPECT_EQ(Get(site.port, "/login.dws").Status, 200);
}

TEST_F(SecureSite, LoginCookieLogoutOverHttp) {
  SetPassword("right");
  HttpAnswer form = Get(site.port, "/login.dws?redirect=/config/settings.html");
  EXPECT_EQ(form.Status, 200);
  EXPECT_NE(form.Body.find("type=\"password\""), std::string::npos);
  EXPECT_NE(form.Body.find("name=\"redirect\" value=\"/config/settings.html\""), std::string::npos);

  HttpAnswer login = PostForm(site.port, "/login.dws", "password=right&redirect=http%3A%2F%2Fevil.example%2F");
  EXPECT_EQ(login.Status, 302);
  EXPECT_EQ(login.Header("location"), "/") << "a foreign redirect goes home";
  const std::string setCookie = login.Header("set-cookie");
  EXPECT_EQ(setCookie.rfind("trawl_session=", 0), 0u) << setCookie;
  EXPECT_GE(setCookie.find(';') - 14, 43u) << "256-bit token";
  EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "not over plain HTTP";
  const std::string cookie = "Cookie: other=1; " + setCookie.substr(0, setCookie.find(';')) + "\r\n";

  HttpAnswer page = Request(site.port, "GET", "/config/settings.html", cookie);
  EXPECT_EQ(page.Status, 200);
  // Other sites may not frame the pages (their clicks would land on these buttons).
  EXPECT_EQ(page.Header("x-frame-options"), "SAMEORIGIN");
  EXPECT_EQ(page.Header("content-security-policy"), "frame-ancestors 'self'");
  HttpAnswer post = Request(site.port, "POST", "/config/post.dws",
                            cookie + "Content-Type: application/x-www-form-urlencoded\r\n", "port=8123");
  EXPECT_EQ(post.Status, 302);
  EXPECT_EQ(site.settings->BindPort.load(), 8123);

  HttpAnswer logout = Request(site.port, "GET", "/logout.dws", cookie);
  EXPECT_EQ(logout.Status, 302);
  EXPECT_NE(logout.Header("set-cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(Request(site.port, "GET", "/config/settings.html", cookie).Status, 403) << "the session ended";

  // Basic for scripts, no cookie needed.
  HttpAnswer basic = Request(site.port, "GET", "/config/post.dws?port=8124", "Authorization: " + BasicHeader("right") + "\r\n");
  EXPECT_EQ(basic.Status, 302);
  EXPECT_EQ(site.settings->BindPort.load(), 8124);
}

TEST_F(SecureSite, FailedLoginsAreSlowedPerAddress) {
  SetPassword("right");
  HttpAnswer wrong = PostForm(site.port, "/login.dws", "password=wrong");
  EXPECT_EQ(wrong.Status, 403);
  EXPECT_NE(wrong.Body.find("The password is wrong."), std::string::npos);
  EXPECT_FALSE(wrong.Has("set-cookie"));
  // At once again, even with the right password: not even checked.
  HttpAnswer early = PostForm(site.port, "/login.dws", "password=right");
  EXPECT_EQ(early.Status, 429);
  EXPECT_EQ(early.Header("retry-after"), "1");
  EXPECT_FALSE(early.Has("set-cookie"));
  site.clock.SetNow(site.clock.Now() + 1 * kSecond);
  EXPECT_EQ(PostForm(site.port, "/login.dws", "password=wrong").Status, 403);
  site.clock.SetNow(site.clock.Now() + 1 * kSecond);
  HttpAnswer second = PostForm(site.port, "/login.dws", "password=right");
  EXPECT_EQ(second.Status, 429);
  EXPECT_EQ(second.Header("retry-after"), "1");  // two seconds after the second failure
  // Basic credentials count against the same address.
  EXPECT_EQ(Request(site.port, "GET", "/config/settings.html", "Authorization: " + BasicHeader("right") + "\r\n").Status,
            429);
  // Another address is not slowed.
  EXPECT_EQ(Call("192.168.7.9", "/login.dws?password=right", "", "", "POST").Status, 302);
  site.clock.SetNow(site.clock.Now() + 1 * kSecond);
  EXPECT_EQ(PostForm(site.port, "/login.dws", "password=right").Status, 302);
  // A success starts the count afresh.
  EXPECT_EQ(PostForm(site.port, "/login.dws", "password=wrong").Status, 403);
  site.clock.SetNow(site.clock.Now() + 1 * kSecond);
  EXPECT_EQ(PostForm(site.port, "/login.dws", "password=right").Status, 302);
}

TEST_F(SecureSite, ChangesFromOtherSitesAreRefusedAndTheSettingsFileStaysAsItWas) {
  // A registry file of its own: the settings as they lie on disk.
  const std::string regPath = site.Home() + "registry.reg";
  auto fileRegistry = platform::OpenRegistryFile(regPath);
  platform::FixedInterfaceSource nics;
  platform::InterfaceInfo eth;
  eth.Name = "eth0";
  eth.IpAddress = "192.168.7.2";
  nics.Set({eth});
  site.web.reset();
  site.settings = std::make_unique<TTrawlSettings>(*fileRegistry, nics, site.Home());
  site.settings->BindIpAddress = TextToIp("127.0.0.1");
  site.settings->BindPort = 0;
  site.settings->Save();
  site.Start();
  const std::string before = FileText(regPath);
  ASSERT_NE(before.find("\"DbOldDays\"=dword:0000003c"), std::string::npos) << before;

  const std::string own = "http://127.0.0.1:" + std::to_string(site.port);
  const struct {
    const char* what;
    std::string headers;
  } foreign[] = {
      {"foreign Origin", "Origin: http://evil.example\r\n"},
      {"foreign Referer", "Referer: http://evil.example/page.html\r\n"},
      {"other port", "Origin: http://127.0.0.1:1\r\n"},
      {"opaque Origin", "Origin: null\r\n"},
      {"foreign Origin, own Referer", "Origin: http://evil.example\r\nReferer: " + own + "/\r\n"},
  };
  const char* posts[][2] = {
      {"/config/post.dws", "dbolddays=5"},
      {"/config/post.dws", "deleteuser=alice"},
      {"/config/password.dws", "newpassword=x&confirmpassword=x"},
      {"/login.dws", "password=x"},
      {"/logout.dws", ""},
  };
  for (const auto& f : foreign) {
    for (const auto& p : posts) {
      HttpAnswer a = BrowserPost(site.port, p[0], p[1], f.headers);
      EXPECT_EQ(a.Status, 403) << f.what << " " << p[0];
      EXPECT_NE(a.Body.find("sent by a page of another site"), std::string::npos) << a.Body;
      EXPECT_FALSE(a.Has("set-cookie")) << f.what << " " << p[0];
    }
    // The image-tag attack of the issue: a GET that a foreign page makes the browser send.
    EXPECT_EQ(webtest::RawExchange(site.port, "GET /config/post.dws?anonaccess=0 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(site.port) + "\r\nConnection: close\r\n" + f.headers + "\r\n")
                  .Status,
              403);
    EXPECT_EQ(FileText(regPath), before) << f.what;
  }
  EXPECT_EQ(site.reloads.load(), 0);
  EXPECT_EQ(site.settings->AdminPasswordHash(), "");

  // The site's own pages, and scripts that send neither header, may change settings.
  EXPECT_EQ(BrowserPost(site.port, "/config/post.dws", "dbolddays=5", "Origin: " + own + "\r\n").Status, 302);
  EXPECT_NE(FileText(regPath).find("\"DbOldDays\"=dword:00000005"), std::string::npos);
  EXPECT_EQ(BrowserPost(site.port, "/config/post.dws", "dbolddays=6", "Referer: " + own + "/config/settings.html\r\n").Status,
            302);
  EXPECT_EQ(BrowserPost(site.port, "/config/post.dws", "dbolddays=7").Status, 302);
  EXPECT_NE(FileText(regPath).find("\"DbOldDays\"=dword:00000007"), std::string::npos);
  site.web.reset();
}

TEST_F(SecureSite, HashIsStoredNeverThePassword) {
  const std::string password = "Correct-Horse-7";
  HttpAnswer set = PostForm(site.port, "/config/password.dws",
                            "currentpassword=&newpassword=" + password + "&confirmpassword=" + password);
  ASSERT_EQ(set.Status, 302) << set.Raw;
  EXPECT_EQ(set.Header("location"), "/config/settings.html");
  const std::string loginCookie = "Cookie: " + set.Header("set-cookie").substr(0, set.Header("set-cookie").find(';')) + "\r\n";

  auto stored = site.registry.ReadValue(kSettingsKey, "AdminPasswordHash");
  ASSERT_TRUE(stored.has_value());
  const std::string hash = std::get<std::string>(*stored);
  EXPECT_EQ(hash.rfind("pbkdf2-sha256$600000$", 0), 0u) << hash;
  EXPECT_TRUE(VerifyAdminPassword(password, hash));
  // Nowhere in the settings nor in the log; a wrong login does not log what was tried.
  site.clock.SetNow(site.clock.Now() + 61 * kSecond);  // past any slow-down
  PostForm(site.port, "/login.dws", "password=Wrong-Guess-9");
  for (const auto& name : {"AdminPasswordHash", "Database", "NetInterface", "WebAllowedHosts"}) {
    auto v = site.registry.ReadValue(kSettingsKey, name);
    if (v && std::holds_alternative<std::string>(*v)) {
      EXPECT_EQ(std::get<std::string>(*v).find(password), std::string::npos) << name;
    }
  }
  for (const auto& line : site.logger.Lines()) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(line.find("Wrong-Guess-9"), std::string::npos) << line;
  }
  EXPECT_NE(site.logger.SessionLogHtml().find("Administrator password changed"), std::string::npos);

  // Once set, a change needs the current one, also from the machine itself, and the
  // new password twice.
  site.clock.SetNow(site.clock.Now() + 61 * kSecond);  // past any slow-down
  EXPECT_EQ(PostForm(site.port, "/config/password.dws", "newpassword=x&confirmpassword=x").Status, 403)
      << "no session: the page is closed";
  HttpAnswer wrongCurrent = Request(site.port, "POST", "/config/password.dws",
                                    loginCookie + "Content-Type: application/x-www-form-urlencoded\r\n",
                                    "currentpassword=nope&newpassword=x&confirmpassword=x");
  EXPECT_EQ(wrongCurrent.Status, 403);
  site.clock.SetNow(site.clock.Now() + 61 * kSecond);  // past any slow-down
  HttpAnswer mismatch = Request(site.port, "POST", "/config/password.dws",
                                loginCookie + "Content-Type: application/x-www-form-urlencoded\r\n",
                                "currentpassword=" + password + "&newpassword=x&confirmpassword=y");
  EXPECT_EQ(mismatch.Status, 400);
  EXPECT_EQ(std::get<std::string>(*site.registry.ReadValue(kSettingsKey, "AdminPasswordHash")), hash);
  // A password in a query string is refused.
  EXPECT_EQ(Request(site.port, "GET", "/config/password.dws?currentpassword=" + password + "&newpassword=x&confirmpassword=x",
                    loginCookie)
                .Status,
            400);
  EXPECT_EQ(std::get<std::string>(*site.registry.ReadValue(kSettingsKey, "AdminPasswordHash")), hash);
}

TEST_F(SecureSite, HostMustBeOursWhileNoPasswordIsSet) {
  site.settings->SetWebAllowedHosts("trawl.example.lan");
  for (const char* host : {"127.0.0.1", "localhost:8040", "[::1]:8040", "trawl.example.lan:8040"})
    EXPECT_EQ(Request(site.port, "GET", "/index.html", std::string("Host: ") + host + "\r\n").Status, 200) << host;
  // (The helper's own "Host: 127.0.0.1" comes first; a second one would be ambiguous,
  // so the raw request is written out here.)
  for (const char* host : {"evil.example", "evil.example:8040", "127.0.0.1.evil.example"}) {
    HttpAnswer a = webtest::RawExchange(site.port, std::string("GET /index.html HTTP/1.1\r\nHost: ") + host +
                                                       "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.Status, 403) << host;
    EXPECT_NE(a.Body.find("answers only to its own addresses"), std::string::npos) << a.Body;
  }
  // A password makes any name acceptable: the pages that matter need it then.
  SetPassword("right");
  HttpAnswer named = webtest::RawExchange(site.port, "GET /index.html HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(named.Status, 200);
}

// A certificate and key made with the openssl tool, as the README shows.
TEST(SecureSiteHttps, ServesHttpsWithTheConfiguredCertificate) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the openssl tool is not installed (scripts/install-deps.sh test installs it)";
  WebSite site;
  site.Write("webfiles/template.html", "%loginlink%|%body%");
  site.Write("webfiles/index.html", "INDEX");
  const std::string cert = site.Home() + "cert.pem";
  const std::string key = site.Home() + "key.pem";
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + key +
                          "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  site.settings->SetWebCertificateFile(cert);
  site.settings->SetWebKeyFile(key);
  site.Start();
  EXPECT_NE(site.logger.Lines().at(0).find(" (HTTPS)"), std::string::npos) << site.logger.Lines().at(0);

  httplib::SSLClient client("127.0.0.1", site.port);
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  auto res = client.Get("/index.html");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "|INDEX");

  // Over HTTPS the session cookie is marked Secure.
  site.settings->StoreAdminPasswordHash(HashAdminPassword("right", 1000));
  httplib::Headers origin = {{"Origin", "https://127.0.0.1:" + std::to_string(site.port)}};
  auto login = client.Post("/login.dws", origin, "password=right", "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 302);
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // A plain-HTTP origin is another site for an HTTPS one.
  httplib::Headers plain = {{"Origin", "http://127.0.0.1:" + std::to_string(site.port)}};
  auto refused = client.Post("/login.dws", plain, "password=right", "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  site.web.reset();

  // Files that are no certificate: a clear, fatal start.
  WebSite bad;
  bad.Write("cert.pem", "not a certificate");
  bad.settings->SetWebCertificateFile(bad.Home() + "cert.pem");
  bad.settings->SetWebKeyFile(bad.Home() + "missing-key.pem");
  try {
    bad.Start();
    FAIL() << "started with a broken certificate";
  } catch (const FatalLogged& fatal) {
    const std::string text = fatal.what();
    EXPECT_EQ(text.rfind("HttpServer.Active() EInOutError Exception: The certificate \"", 0), 0u) << text;
    EXPECT_NE(text.find("missing-key.pem"), std::string::npos) << text;
  }
  WebSite half;
  half.settings->SetWebCertificateFile(cert);
  EXPECT_THROW(half.Start(), FatalLogged);
}

TEST(WebAdminStartPort, OutOfRangePortIsAClearFatalError) {
  for (int port : {-1, 65536, 100000}) {
    WebSite site;
    site.settings->BindPort = port;
    try {
      site.Start();
      FAIL() << port;
    } catch (const FatalLogged& fatal) {
      EXPECT_NE(std::string(fatal.what()).find("The port " + std::to_string(port) + " of the web site is out of range"),
                std::string::npos)
          << fatal.what();
    }
  }
}

}  // namespace
