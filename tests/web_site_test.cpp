// The administration site over real HTTP on 127.0.0.1: routing, static files, the page
// template, the access rule, the configuration post and the start-up failure.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "common/Exceptions.h"
#include "platform/DateTime.h"
#include "web_support.h"

using webtest::Get;
using webtest::HttpAnswer;
using webtest::PostForm;
using webtest::Request;
using webtest::WebSite;

namespace {

constexpr const char* kTemplate =
    "H=%headertitle%|L=%links%|B=%body%|S=%sig%|D=%dateid%|M=%monthid%|G=%sessionlog%|T=%time%";

class WebSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Write("webfiles/template.html", kTemplate);
    site.Write("webfiles/index.html", "INDEX");
    site.Write("webfiles/page.HTML", "[%time%|%links%|%dateid%|%headertitle%|%body%|%monthid%]");
    site.Write("webfiles/page.htm", "<p>static %dateid%</p>");
    site.Write("webfiles/data.xyz", std::string("\x01\x02\0\x03", 4));
    site.Write("webfiles/Reports/day.dws", "raw <%=1%> script");
    site.Write("webfiles/sub/a.css", "a{}");
    site.Write("reports/day.dws", "REPORT");
    site.Write("config/settings.html", "port=%bindport% %BINDPORT%");
    site.Start();
  }

  // The page the template makes of a body, at the test clock's moment.
  std::string Page(const std::string& body) {
    return "H=Connected to Trawlmeter WebAdmin 1.01 on " + HtmlEscape(GetComputerNameText()) +
           "|L=" + TmodWebAdmin::BuildLinks() + "|B=" + body + "|S=<b>Trawlmeter 1.01</b>\r\n|D=36526|M=200001|G=" +
           site.logger.SessionLogHtml() + "|T=" + HtmlEscape(platform::LongDateTimeText(36526.5));
  }

  WebSite site;
};

TEST_F(WebSiteTest, RootIndexAndQueryGiveTheSamePage) {
  HttpAnswer root = Get(site.port, "/");
  ASSERT_EQ(root.Status, 200) << root.Raw;
  EXPECT_EQ(root.Body, Page("INDEX"));
  EXPECT_EQ(root.Header("content-type"), "text/html");
  EXPECT_EQ(root.Header("cache-control"), "no-cache");
  EXPECT_EQ(root.Header("server"), "Trawlmeter WebAdmin 1.01");
  EXPECT_EQ(root.Raw.find("Server:"), root.Raw.rfind("Server:")) << "one Server header";
  EXPECT_FALSE(root.Has("last-modified"));
  for (const char* target : {"/index.html", "/index.html?x=1", "/index%2Ehtml"}) {
    HttpAnswer other = Get(site.port, target);
    EXPECT_EQ(other.Status, 200) << target;
    EXPECT_EQ(other.Body, root.Body) << target;
  }
  // Only the bare root stands for the start page.
  EXPECT_EQ(Get(site.port, "/sub/").Status, 404);
}

TEST_F(WebSiteTest, TemplateFillsBodyPlaceholdersAfterTheBody) {
  // The body goes in third: what follows it in the table is filled inside the body too,
  // what comes before it stays as written.
  HttpAnswer a = Get(site.port, "/page.HTML");
  ASSERT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, Page("[" + HtmlEscape(platform::LongDateTimeText(36526.5)) +
                         "|%links%|36526|%headertitle%|%body%|200001]"));
  EXPECT_EQ(a.Header("cache-control"), "no-cache");

  // A missing template page is a body of its own; a missing template is all there is.
  EXPECT_EQ(Get(site.port, "/nothing.html").Body, Page("File does not exist."));
  std::filesystem::remove(site.Home() + "webfiles/template.html");
  HttpAnswer bare = Get(site.port, "/index.html");
  EXPECT_EQ(bare.Status, 200);
  EXPECT_EQ(bare.Body, "File does not exist.");
}

TEST_F(WebSiteTest, StaticFilesCarryTheirTypeAndTheResponseTime) {
  const struct {
    const char* target;
    const char* type;
    std::string body;
  } cases[] = {
      {"/page.htm", "text/html", "<p>static %dateid%</p>"},  // sent as it lies
      {"/sub/a.css", "text/css", "a{}"},
      {"/data.xyz", "application/octet-stream", std::string("\x01\x02\0\x03", 4)},
      {"/Reports/day.dws", "text/plain", "raw <%=1%> script"},  // the prefix test is exact
  };
  for (const auto& c : cases) {
    // The server stamps from system_clock; std::time() may read a coarser clock that
    // trails it by a tick across a second boundary, so the bounds use the same clock.
    const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    HttpAnswer a = Get(site.port, c.target);
    const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    ASSERT_EQ(a.Status, 200) << c.target;
    EXPECT_EQ(a.Header("content-type"), c.type) << c.target;
    EXPECT_EQ(a.Body, c.body) << c.target;
    EXPECT_FALSE(a.Has("cache-control")) << c.target;
    EXPECT_EQ(a.Header("server"), "Trawlmeter WebAdmin 1.01");
    // Last-Modified is the moment of the answer, as an HTTP date in GMT.
    std::tm tm{};
    const std::string lm = a.Header("last-modified");
    ASSERT_NE(strptime(lm.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr) << lm;
    const std::time_t stamped = timegm(&tm);
    EXPECT_GE(stamped, before) << lm;
    EXPECT_LE(stamped, after) << lm;
  }
  EXPECT_EQ(Request(site.port, "HEAD", "/sub/a.css").Header("content-type"), "text/css");
}

TEST_F(WebSiteTest, MissingFilesAndFoldersAnswer404WithoutTheServersPath) {
  // A path that names no file: "Not found" in the template; a missing page of the
  // site keeps its own text, under the same status.
  site.Write("webfiles/locked.txt", "x");
  std::filesystem::permissions(site.Home() + "webfiles/locked.txt", std::filesystem::perms::none);
  const struct {
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"/reports", 404, Page("<h1>Not found</h1>\r\n")},
      {"/missing.png", 404, Page("<h1>Not found</h1>\r\n")},
      {"/sub", 404, Page("<h1>Not found</h1>\r\n")},
      {"/config", 404, Page("<h1>Not found</h1>\r\n")},
      {"/nothing.html", 404, Page("File does not exist.")},
      {"/reports/none.dws", 404, Page("File does not exist.")},
      {"/reports/", 404, Page("File does not exist.")},
      {"/config/none.html", 404, Page("File does not exist.")},
      {"/config/", 404, Page("File does not exist.")},
  };
  for (const auto& c : cases) {
    HttpAnswer a = Get(site.port, c.target);
    EXPECT_EQ(a.Status, c.status) << c.target;
    EXPECT_EQ(a.Body, c.body) << c.target;
    EXPECT_EQ(a.Header("server"), "Trawlmeter WebAdmin 1.01");
  }
  // A file that exists but cannot be read (unless the test runs as root): an error
  // that names the file within the site, not where the site lies on the disk.
  HttpAnswer locked = Get(site.port, "/locked.txt");
  if (locked.Status != 200) {
    EXPECT_EQ(locked.Status, 500);
    EXPECT_NE(locked.Body.find("webfiles/locked.txt"), std::string::npos) << locked.Body;
    EXPECT_EQ(locked.Body.find(site.Home()), std::string::npos) << locked.Body;
  }
  EXPECT_EQ(Get(site.port, "/").Status, 200);
}

TEST_F(WebSiteTest, ReportAndConfigPathsReachTheirHandlers) {
  HttpAnswer report = Get(site.port, "/reports/day.dws?dateid=1");
  ASSERT_EQ(report.Status, 200);
  EXPECT_EQ(report.Body, Page("REPORT"));
  EXPECT_EQ(report.Header("cache-control"), "no-cache");

  site.settings->BindPort = 8123;
  HttpAnswer config = Get(site.port, "/config/settings.html");
  EXPECT_EQ(config.Status, 200);
  EXPECT_EQ(config.Body, Page("port=8123 %BINDPORT%"));
}

TEST_F(WebSiteTest, DotDotIsRefusedAtEveryLevel) {
  const char* targets[] = {"/../x",          "/%2e%2e/x",           "/%2E%2E%2Fwebfiles/index.html",
                           "/reports/..\\x", "/reports/%2e%2e%5cx", "/config/..%2f..%2fetc/passwd",
                           "/sub/..",        "/..?x=1"};
  for (TAnonAccess level : {aaFullAccess, aaReports, aaNoAccess}) {
    site.settings->AnonAccess = level;
    for (const char* target : targets) {
      HttpAnswer a = Get(site.port, target);
      EXPECT_EQ(a.Status, 403) << target << " at level " << int(level);
      EXPECT_NE(a.Body.find("This address is not part of the site."), std::string::npos) << target;
    }
  }
  // "..." and names that only contain ".." are ordinary.
  site.settings->AnonAccess = aaFullAccess;
  site.Write("webfiles/a..b.txt", "ok");
  EXPECT_EQ(Get(site.port, "/a..b.txt").Status, 200);
  // A target that is not a path would name a file beside the site's folder.
  site.Write("webfiles_secret.txt", "secret");
  HttpAnswer outside = Get(site.port, "_secret.txt");
  EXPECT_NE(outside.Status, 200);
  EXPECT_EQ(outside.Body.find("secret"), std::string::npos);
}

TEST_F(WebSiteTest, AccessLevelAppliesFromTheNextRequest) {
  struct Case {
    TAnonAccess level;
    int index, report, staticFile, page, post;
  };
  const Case cases[] = {
      {aaFullAccess, 200, 200, 200, 200, 302},
      {aaReports, 200, 200, 200, 403, 403},
      {aaNoAccess, 403, 403, 403, 403, 403},
  };
  for (const auto& c : cases) {
    site.settings->AnonAccess = c.level;
    EXPECT_EQ(Get(site.port, "/index.html").Status, c.index) << int(c.level);
    EXPECT_EQ(Get(site.port, "/reports/day.dws").Status, c.report) << int(c.level);
    EXPECT_EQ(Get(site.port, "/page.htm").Status, c.staticFile) << int(c.level);
    EXPECT_EQ(Get(site.port, "/config/settings.html").Status, c.page) << int(c.level);
    EXPECT_EQ(Get(site.port, "/config/post.dws?port=1").Status, c.post) << int(c.level);
  }
  // A refused post changed nothing; the one admitted post saved once.
  EXPECT_EQ(site.settings->BindPort.load(), 1);
  EXPECT_EQ(site.reloads.load(), 1);

  // A post that lowers the level closes the settings pages for the very next request,
  // while the server keeps its port.
  site.settings->AnonAccess = aaFullAccess;
  HttpAnswer post = PostForm(site.port, "/config/post.dws", "port=8080&anonaccess=1");
  EXPECT_EQ(post.Status, 302);
  EXPECT_EQ(post.Header("location"), "/");
  EXPECT_EQ(Get(site.port, "/config/settings.html").Status, 403);
  EXPECT_EQ(Get(site.port, "/").Status, 200);
  EXPECT_EQ(site.settings->BindPort.load(), 8080);
  EXPECT_EQ(site.web->Port(), site.port);
}

TEST_F(WebSiteTest, FormPostsOverHttp) {
  // Body first, then the query string; the first of a name wins.
  HttpAnswer both = PostForm(site.port, "/config/post.dws?port=2&dbolddays=9", "port=1");
  EXPECT_EQ(both.Status, 302);
  EXPECT_EQ(site.settings->BindPort.load(), 1);
  EXPECT_EQ(site.settings->DbOldDays.load(), 9);
  auto stored = site.registry.ReadValue(kSettingsKey, "DbOldDays");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::get<uint32_t>(*stored), 9u);
  EXPECT_EQ(site.reloads.load(), 1);

  // A body that is not a form is not read for parameters.
  Request(site.port, "POST", "/config/post.dws", "Content-Type: text/plain\r\n", "port=7");
  EXPECT_EQ(site.settings->BindPort.load(), 1);
  EXPECT_EQ(site.reloads.load(), 2);

  // A bad number: 500 with the conversion message, shown as text; nothing saved.
  HttpAnswer bad = PostForm(site.port, "/config/post.dws", "anonaccess=0&port=%3Cb%3Eabc");
  EXPECT_EQ(bad.Status, 500);
  EXPECT_EQ(bad.Body, "'<b>abc' is not a valid integer value");
  EXPECT_EQ(bad.Header("content-type").rfind("text/plain", 0), 0u) << bad.Header("content-type");
  EXPECT_EQ(site.settings->AnonAccess.load(), aaFullAccess);
  EXPECT_EQ(site.reloads.load(), 2);

  // Cancel: only the redirect.
  EXPECT_EQ(PostForm(site.port, "/config/post.dws", "cancel=Cancel&port=5").Header("location"), "/");
  EXPECT_EQ(site.settings->BindPort.load(), 1);

  // Delete user: back to the page the form was on (as a path of this site), nothing
  // saved. A page of another site cannot send it, and no Referer goes to "/".
  HttpAnswer del = PostForm(site.port, "/config/post.dws", "deleteuser=alice",
                            "Referer: http://127.0.0.1/config/user.html?username=alice\r\n");
  EXPECT_EQ(del.Status, 302);
  EXPECT_EQ(del.Header("location"), "/config/user.html?username=alice");
  EXPECT_EQ(PostForm(site.port, "/config/post.dws", "deleteuser=alice").Header("location"), "/");
  EXPECT_EQ(PostForm(site.port, "/config/post.dws", "deleteuser=alice", "Referer: http://evil.example/x\r\n").Status,
            403);
  EXPECT_EQ(site.reloads.load(), 2);

  // A plain GET of the post path with no parameters saves and reloads.
  EXPECT_EQ(Get(site.port, "/config/post.dws").Status, 302);
  EXPECT_EQ(site.reloads.load(), 3);
}

TEST_F(WebSiteTest, OnlyGetPostAndHeadReachTheHandler) {
  HttpAnswer head = Request(site.port, "HEAD", "/index.html");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Body, "");
  EXPECT_EQ(head.Header("server"), "Trawlmeter WebAdmin 1.01");
  for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH"}) {
    HttpAnswer a = Request(site.port, method, "/config/post.dws?port=3");
    EXPECT_NE(a.Status, 0) << method;
    EXPECT_NE(a.Status, 302) << method;
    EXPECT_NE(a.Header("server"), "Trawlmeter WebAdmin 1.01") << method;
  }
  EXPECT_EQ(site.reloads.load(), 0);
  EXPECT_EQ(site.settings->BindPort.load(), 0);
}

TEST_F(WebSiteTest, StopClosesTheListener) {
  EXPECT_EQ(Get(site.port, "/").Status, 200);
  site.web->Stop();
  site.web->Stop();
  EXPECT_EQ(webtest::ConnectLoopback(site.port), -1);
}

TEST(WebAdminStart, LogsTheAddressAndFailsFatallyWhenThePortIsTaken) {
  WebSite first;
  first.Start();
  ASSERT_GT(first.port, 0);
  // A configured port 0 binds a free one, and the line shows it.
  EXPECT_EQ(first.logger.Lines().at(0), "WebAdmin Address = 127.0.0.1:" + std::to_string(first.port));

  WebSite second;
  second.settings->BindPort = first.port;
  try {
    second.Start();
    FAIL() << "a second server bound the same port";
  } catch (const FatalLogged& fatal) {
    const std::string text = fatal.what();
    EXPECT_EQ(text.rfind("HttpServer.Active() EOSError Exception: ", 0), 0u) << text;
    EXPECT_NE(text.find(std::to_string(first.port)), std::string::npos) << text;
    EXPECT_NE(text.find("in use"), std::string::npos) << text;
  }
  EXPECT_EQ(second.logger.Lines().at(0), "WebAdmin Address = 127.0.0.1:" + std::to_string(first.port));
  // The first server is unharmed (its empty site answers "not found").
  EXPECT_EQ(Get(first.port, "/").Status, 404);
}

TEST(WebAdminSite, ProductPagesRenderAndPostTheSettingsForm) {
  WebSite site;
  site.CopyProductSite();
  site.Start();
  for (const char* target : {"/", "/help.html", "/log.html", "/config/settings.html",
                             "/config/user.html?username=%3Cscript%3E", "/style.css", "/icon_support.gif"}) {
    HttpAnswer a = Get(site.port, target);
    EXPECT_EQ(a.Status, 200) << target;
    EXPECT_EQ(a.Body.find("%body%"), std::string::npos) << target;
    EXPECT_EQ(a.Body.find("%dateid%"), std::string::npos) << target;
    EXPECT_EQ(a.Body.find("<script>"), std::string::npos) << target;
  }
  EXPECT_EQ(Get(site.port, "/icon_support.gif").Body.rfind("GIF89a", 0), 0u);
  HttpAnswer index = Get(site.port, "/");
  for (const char* link : {"/reports/day.dws?dateid=36526", "/reports/month.dws?monthid=200001",
                           "/reports/hosts_day.dws?dateid=36526", "/reports/hosts_month.dws?monthid=200001",
                           "/reports/database.dws", "/config/settings.html", "/log.html", "/help.html"})
    EXPECT_NE(index.Body.find(link), std::string::npos) << link;

  // The settings form names every field the post reads.
  HttpAnswer form = Get(site.port, "/config/settings.html");
  for (const char* field : {"name=\"ipaddress\"", "name=\"port\"", "name=\"netinterface\"", "name=\"database\"",
                            "name=\"AnonAccess\"", "name=\"dbolddays\"", "name=\"updatedbold\"",
                            "name=\"DbOldDelete\"", "name=\"cancel\"", "action=\"/config/post.dws\"",
                            "<option value=\"eth0\" selected>"})
    EXPECT_NE(form.Body.find(field), std::string::npos) << field;
  // What the browser sends when the form is submitted unchanged but for the port, with
  // the box unticked.
  HttpAnswer post = PostForm(site.port, "/config/post.dws",
                             "ipaddress=127.0.0.1&port=8041&AnonAccess=2&netinterface=eth0&"
                             "database=Provider%3DSQLite%3BData+Source%3D%2Ftmp%2Fx.db&updatedbold=1&"
                             "dbolddays=30&save=Save");
  EXPECT_EQ(post.Status, 302);
  EXPECT_EQ(site.settings->BindPort.load(), 8041);
  EXPECT_FALSE(site.settings->DbOldDelete.load());
  EXPECT_EQ(site.settings->DbOldDays.load(), 30);
  EXPECT_EQ(site.settings->Database(), "Provider=SQLite;Data Source=/tmp/x.db");
  EXPECT_EQ(site.reloads.load(), 1);
}

}  // namespace
