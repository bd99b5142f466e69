// The site in a real browser: the web module serves the product's site over a small
// seeded database on a free loopback port, and headless Chromium loads the index, every
// report page and the settings page. Each page must come back whole (tables, charts,
// no error paragraph), the browser must log nothing to its console (a missing style
// sheet or a script error would show there), the server must log no error, and one
// screenshot per page is kept under <build>/test-artifacts/reports-browser/.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <vector>

#include "reports_seed.h"
#include "storage/DbSchema.h"
#include "support/Chromium.h"
#include "support/TempDatabase.h"
#include "support/TestFiles.h"
#include "web/UnitReportFormat.h"
#include "web_support.h"

namespace {

namespace fs = std::filesystem;

using trawltest::FindChromium;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The site's own images and style sheets that a page refers to (src="/..." and the
// href of <link> elements).
std::vector<std::string> Subresources(const std::string& dom) {
  std::vector<std::string> found;
  auto collect = [&](const std::string& attr, bool linksOnly) {
    for (size_t p = dom.find(attr); p != std::string::npos; p = dom.find(attr, p + 1)) {
      if (linksOnly) {
        size_t tag = dom.rfind('<', p);
        if (tag == std::string::npos || dom.compare(tag, 5, "<link") != 0) continue;
      }
      size_t start = p + attr.size(), end = dom.find('"', start);
      std::string target = dom.substr(start, end - start);
      if (target.rfind("/", 0) == 0 && target.rfind("//", 0) != 0) found.push_back(target);
    }
  };
  collect(" src=\"", false);
  collect(" href=\"", true);
  return found;
}

struct BrowserRun {
  int ExitCode = -1;
  std::string Output;   // standard output (the DOM for --dump-dom)
  std::string Console;  // console lines from the browser's log
};

class SiteInBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindChromium();
    if (chromium_.empty())
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh test installs it)";

    site_.CopyProductSite();
    const char* src = std::getenv("TRAWL_SOURCE_DIR");
    ASSERT_NE(src, nullptr) << "TRAWL_SOURCE_DIR is not set";
    fs::copy(fs::path(src) / "site" / "reports", fs::path(site_.Home()) / "reports",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);

    std::string db = site_.Home() + "trawlmeter.db";
    CreateDatabaseFromSchema(db, trawltest::SchemaText());
    {
      TDbConnection c("Provider=SQLite;Data Source=" + db);
      trawltest::SeedReportDatabase(c, trawltest::ReportSeed{});  // 15-17 March 2023
    }
    site_.settings->SetDatabase("Provider=SQLite;Data Source=" + db);
    site_.clock.SetNow(45001.5);  // 16 March 2023, noon: "today" lies inside the data
    site_.Start();

    const char* build = std::getenv("TRAWL_BUILD_DIR");
    artifacts_ = fs::path(build ? build : fs::temp_directory_path().string()) / "test-artifacts" / "reports-browser";
    fs::create_directories(artifacts_);
    profile_ = fs::path(site_.Home()) / "browser-profile";
  }

  BrowserRun Browse(const std::string& target, const std::string& mode) {
    fs::path err = fs::path(site_.Home()) / "browser.log";
    std::string url = "http://127.0.0.1:" + std::to_string(site_.port) + target;
    const trawltest::ChromiumRun browser = trawltest::RunHeadlessChromium(
        chromium_, profile_,
        "--hide-scrollbars --enable-logging=stderr --log-level=0 --window-size=1280,1800 " + mode, url, err);
    BrowserRun run;
    run.ExitCode = browser.ExitCode;
    run.Output = browser.Output;
    std::stringstream log(trawltest::ReadFileText(err));
    for (std::string line; std::getline(log, line);)
      if (line.find(":CONSOLE") != std::string::npos) run.Console += line + "\n";
    return run;
  }

  webtest::WebSite site_;
  std::string chromium_;
  fs::path artifacts_, profile_;
};

TEST_F(SiteInBrowserTest, ReportsAndTheNowPageLoadCleanly) {
  // The Now page's data: a capture that has seen a few more packets at every look.
  std::atomic<uint64_t> looks{0};
  site_.web->SetLiveProvider([&looks] {
    TLiveSnapshot s;
    s.Available = true;
    s.Now = 45001.5;
    const uint64_t n = ++looks;
    s.Tick = static_cast<uint32_t>(n * 1500);
    s.Packets = 1000 * n;
    s.OpenConnections = 1;
    s.Traffic = {{"10.0.0.2", 2048 * n, 100}};
    s.Connections = {{"10.0.0.2", "192.0.2.7", 443, "www.example.org", 4096, 512, 45001.49}};
    return s;
  });
  struct Page {
    const char* name;
    const char* target;
    size_t tables, charts;
    const char* mustShow;
    const char* extra;  // further browser switches
  } pages[] = {
      {"start", "/reports/index.dws", 2, 1, "Top workstations", ""},
      {"day", "/reports/day.dws?dateid=45001", 1, 1, "Traffic on", ""},
      {"month", "/reports/month.dws?monthid=202303", 2, 1, "Traffic in March 2023", ""},
      {"hosts_day", "/reports/hosts_day.dws?dateid=45001", 2, 0, "Top hosts by connections", ""},
      {"hosts_month", "/reports/hosts_month.dws?monthid=202303", 2, 0, "Top hosts by bytes", ""},
      {"workstation-day", "/reports/workstation.dws?id=1&dateid=45001", 2, 1, "&lt;b&gt;lab &amp; desk&lt;/b&gt;",
       ""},
      {"workstation-month", "/reports/workstation.dws?id=2&monthid=202303", 2, 1, "Remote hosts", ""},
      {"host", "/reports/host.dws?id=3&monthid=202303", 1, 1, "Workstations that used it", ""},
      {"database", "/reports/database.dws", 3, 0, "First day", ""},
      // The script draws the Now data after its first look (and again every 3 s).
      {"now", "/now.html", 2, 0, "<td title=\"192.0.2.7\"><span class=\"host\"><span>www.</span><wbr>",
       "--virtual-time-budget=5000"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    webtest::HttpAnswer answer = webtest::Get(site_.port, page.target);
    EXPECT_EQ(answer.Status, 200);

    BrowserRun dom = Browse(page.target, std::string(page.extra) + " --dump-dom");
    ASSERT_EQ(dom.ExitCode, 0) << dom.Output;
    EXPECT_NE(dom.Output.find(page.mustShow), std::string::npos) << dom.Output;
    EXPECT_EQ(Count(dom.Output, "<table class=\"sqltable\""), page.tables);
    EXPECT_EQ(Count(dom.Output, "<svg class=\"chart\""), page.charts);
    if (page.charts) {
      EXPECT_GT(Count(dom.Output, "<rect "), 3u) << "the chart has no bars";
    }
    EXPECT_EQ(dom.Output.find("Query returned no results."), std::string::npos);
    for (const char* bad : {"Compiler Errors", "Exception:", "File does not exist.", "Could not read"})
      EXPECT_EQ(dom.Output.find(bad), std::string::npos) << bad;
    EXPECT_EQ(dom.Console, "") << "the browser logged to its console";
    // The browser does not log a failed style sheet, script or image; ask for each here.
    for (const std::string& resource : Subresources(dom.Output))
      EXPECT_EQ(webtest::Get(site_.port, resource).Status, 200) << resource;
    // The columns of the report tables sort by a click: the site's script marked them.
    if (page.tables && std::string(page.name) != "now" && std::string(page.name) != "settings") {
      EXPECT_NE(dom.Output.find("class=\"sortable\""), std::string::npos);
    }

    fs::path shot = artifacts_ / (std::string(page.name) + ".png");
    fs::remove(shot);
    BrowserRun picture = Browse(page.target, std::string(page.extra) + " --screenshot='" + shot.string() + "'");
    EXPECT_EQ(picture.ExitCode, 0);
    EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u) << "no screenshot at " << shot;
  }
  EXPECT_TRUE(site_.logger.Fatal.empty());
  for (const std::string& line : site_.logger.Lines())
    EXPECT_EQ(line.find("Exception"), std::string::npos) << line;
}

TEST_F(SiteInBrowserTest, StartPageFiguresMatchTheDatabaseAndItsTablesDownload) {
  BrowserRun dom = Browse("/reports/index.dws", "--dump-dom");
  ASSERT_EQ(dom.ExitCode, 0);
  TDbConnection c(site_.settings->Database());
  auto sum = [&](const char* sql) { return static_cast<double>(std::get<int64_t>(c.Query(sql).Rows[0][0])); };
  const double recv = sum("SELECT SUM(ICMP_Recv + TCP_Recv + UDP_Recv) FROM Traffic WHERE Traffic_Date = 45001");
  const double sent = sum("SELECT SUM(ICMP_Sent + TCP_Sent + UDP_Sent) FROM Traffic WHERE Traffic_Date = 45001");
  EXPECT_NE(dom.Output.find("<span title=\"" + ExactSizeText(recv) + "\">" + ScaledSizeText(recv) +
                            "</span></span><span class=\"label\">received"),
            std::string::npos)
      << dom.Output;
  EXPECT_NE(dom.Output.find("<span title=\"" + ExactSizeText(sent) + "\">" + ScaledSizeText(sent) +
                            "</span></span><span class=\"label\">sent"),
            std::string::npos);
  // The busiest workstation of the day comes first, and its link opens its day.
  TDbResultSet top = c.Query(
      "SELECT Workstation_ID FROM Traffic WHERE Traffic_Date = 45001 GROUP BY Workstation_ID "
      "ORDER BY SUM(ICMP_Recv + TCP_Recv + UDP_Recv + ICMP_Sent + TCP_Sent + UDP_Sent) DESC LIMIT 1");
  const std::string first = "/reports/workstation.dws?id=" + std::to_string(std::get<int64_t>(top.Rows[0][0])) +
                            "&amp;dateid=45001";
  EXPECT_EQ(dom.Output.find("/reports/workstation.dws?id="), dom.Output.find(first)) << dom.Output;

  // The link under the first table downloads it as CSV.
  const size_t link = dom.Output.find("<p class=\"csv\"><a href=\"");
  ASSERT_NE(link, std::string::npos);
  std::string href = dom.Output.substr(link + 24, dom.Output.find('"', link + 24) - link - 24);
  for (size_t p; (p = href.find("&amp;")) != std::string::npos;) href.replace(p, 5, "&");
  webtest::HttpAnswer csv = webtest::Get(site_.port, href);
  EXPECT_EQ(csv.Status, 200) << href;
  EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.Body.rfind("Workstation,Received,Sent\r\n", 0), 0u) << csv.Body;
  EXPECT_EQ(std::count(csv.Body.begin(), csv.Body.end(), '\n'), 6);  // the header and the top five
}

TEST_F(SiteInBrowserTest, NowPageFollowsTheCapture) {
  std::atomic<uint64_t> looks{0};
  site_.web->SetLiveProvider([&looks] {
    TLiveSnapshot s;
    s.Available = true;
    s.Now = 45001.5;
    const uint64_t n = ++looks;
    s.Tick = static_cast<uint32_t>(n * 3000);
    s.Packets = 600 * n;
    return s;
  });
  // Three looks or more in ten seconds of the page's time: the figures are the last.
  BrowserRun dom = Browse("/now.html", "--virtual-time-budget=10000 --dump-dom");
  ASSERT_EQ(dom.ExitCode, 0);
  EXPECT_GE(looks.load(), 3u);
  const size_t at = dom.Output.find("<span class=\"value\" id=\"now-packets\">");
  ASSERT_NE(at, std::string::npos) << dom.Output;
  // The figure as the browser's locale writes it ("1,800"): its digits.
  std::string digits;
  for (size_t p = dom.Output.find('>', at) + 1; p < dom.Output.size() && dom.Output[p] != '<'; ++p)
    if (dom.Output[p] >= '0' && dom.Output[p] <= '9') digits += dom.Output[p];
  ASSERT_FALSE(digits.empty()) << dom.Output.substr(at, 80);
  EXPECT_GE(std::stoull(digits), 1800u) << dom.Output.substr(at, 80);
  // 600 packets every 3 s.
  EXPECT_NE(dom.Output.find("<span class=\"value\" id=\"now-rate\">200</span>"), std::string::npos)
      << dom.Output.substr(dom.Output.find("now-rate") - 40, 120);
}

}  // namespace
