// The site in a real browser: the web module serves the product's site over a small
// seeded database on a free loopback port, and headless Chromium loads the index, every
// report page and the settings page. Each page must come back whole (tables, charts,
// no error paragraph), the browser must log nothing to its console (a missing style
// sheet or a script error would show there), the server must log no error, and one
// screenshot per page is kept under <build>/test-artifacts/reports-browser/.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "reports_seed.h"
#include "storage/DbSchema.h"
#include "support/TempDatabase.h"
#include "support/TestFiles.h"
#include "web_support.h"

namespace {

namespace fs = std::filesystem;

std::string FindChromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
      if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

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
    std::string cmd = "'" + chromium_ + "' --headless=new --no-sandbox --disable-gpu --hide-scrollbars" +
                      " --no-first-run --disable-extensions --disable-background-networking" +
                      " --disable-sync --disable-component-update --no-default-browser-check" +
                      " --user-data-dir='" + profile_.string() + "' --enable-logging=stderr --log-level=0" +
                      " --window-size=1280,1800 " + mode + " '" + url + "' 2>'" + err.string() + "'";
    BrowserRun run;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      std::array<char, 8192> buf;
      size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.Output.append(buf.data(), n);
      run.ExitCode = ::pclose(p);
    }
    std::stringstream log(trawltest::ReadFileText(err));
    for (std::string line; std::getline(log, line);)
      if (line.find(":CONSOLE") != std::string::npos) run.Console += line + "\n";
    return run;
  }

  webtest::WebSite site_;
  std::string chromium_;
  fs::path artifacts_, profile_;
};

TEST_F(SiteInBrowserTest, IndexReportsAndSettingsLoadCleanly) {
  struct Page {
    const char* name;
    const char* target;
    size_t tables, charts;
    const char* mustShow;
  } pages[] = {
      {"index", "/", 0, 0, "/reports/hosts_month.dws?monthid=202303"},
      {"day", "/reports/day.dws?dateid=45001", 1, 1, "Traffic on"},
      {"month", "/reports/month.dws?monthid=202303", 1, 1, "Traffic in March 2023"},
      {"hosts_day", "/reports/hosts_day.dws?dateid=45001", 2, 0, "Top hosts by connections"},
      {"hosts_month", "/reports/hosts_month.dws?monthid=202303", 2, 0, "Top hosts by bytes"},
      {"workstation", "/reports/workstation.dws?id=1&dateid=45001", 2, 1, "&lt;b&gt;lab &amp; desk&lt;/b&gt;"},
      {"host", "/reports/host.dws?id=3", 2, 0, "Visitors"},
      {"database", "/reports/database.dws", 3, 0, "First day"},
      {"settings", "/config/settings.html", 0, 0, "<form"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    webtest::HttpAnswer answer = webtest::Get(site_.port, page.target);
    EXPECT_EQ(answer.Status, 200);

    BrowserRun dom = Browse(page.target, "--dump-dom");
    ASSERT_EQ(dom.ExitCode, 0) << dom.Output;
    EXPECT_NE(dom.Output.find(page.mustShow), std::string::npos) << dom.Output;
    EXPECT_EQ(Count(dom.Output, "<table class=\"sqltable\">"), page.tables);
    EXPECT_EQ(Count(dom.Output, "<svg class=\"chart\""), page.charts);
    if (page.charts) {
      EXPECT_GT(Count(dom.Output, "<rect "), 3u) << "the chart has no bars";
    }
    EXPECT_EQ(dom.Output.find("Query returned no results."), std::string::npos);
    for (const char* bad : {"Compiler Errors", "Exception:", "File does not exist."})
      EXPECT_EQ(dom.Output.find(bad), std::string::npos) << bad;
    EXPECT_EQ(dom.Console, "") << "the browser logged to its console";
    // The browser does not log a failed style sheet or image; ask for each one here.
    for (const std::string& resource : Subresources(dom.Output))
      EXPECT_EQ(webtest::Get(site_.port, resource).Status, 200) << resource;

    fs::path shot = artifacts_ / (std::string(page.name) + ".png");
    fs::remove(shot);
    BrowserRun picture = Browse(page.target, "--screenshot='" + shot.string() + "'");
    EXPECT_EQ(picture.ExitCode, 0);
    EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u) << "no screenshot at " << shot;
  }
  EXPECT_TRUE(site_.logger.Fatal.empty());
  for (const std::string& line : site_.logger.Lines())
    EXPECT_EQ(line.find("Exception"), std::string::npos) << line;
}

}  // namespace
