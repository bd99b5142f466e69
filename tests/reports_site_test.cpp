// The site's report pages run by the report host over a small seeded database: every
// page compiles and runs to its end, shows its tables and charts, escapes what the
// database holds and takes request parameters into SQL only as numbers.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Clock.h"
#include "reports_seed.h"
#include "support/TempDatabase.h"
#include "web/UnitReportEngine.h"

namespace {

std::string SiteReportsDir() {
  const char* src = std::getenv("TRAWL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/site/reports/";
}

class SitePagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new trawltest::TempDatabase();
    TDbConnection c(db_->ConnectionString());
    trawltest::SeedReportDatabase(c, trawltest::ReportSeed{});
  }
  static void TearDownTestSuite() { delete db_; }

  struct Result {
    std::string Body;
    std::string Error;
    bool TimedOut = false;
  };

  // Runs site/reports/<page> with the parameters; the clock's today is the seed's
  // second day (2023-03-16).
  Result Run(const std::string& page, std::vector<std::pair<std::string, std::string>> params = {}) {
    TWebRequest request;
    request.Path = "/reports/" + page;
    request.Params = std::move(params);
    TReportRun run;
    run.Request = &request;
    run.Database = [] { return db_->ConnectionString(); };
    run.Clock = &clock_;
    std::string text = ReadTextFile(SiteReportsDir() + page);
    EXPECT_NE(text, "File does not exist.") << page;
    Result r;
    r.Body = CompileAndRunReport(text, request.Path, run, lock_);
    r.Error = run.Error;
    r.TimedOut = run.TimedOut;
    return r;
  }

  static void ExpectClean(const Result& r, const std::string& what) {
    EXPECT_EQ(r.Error, "") << what;
    EXPECT_FALSE(r.TimedOut) << what;
    EXPECT_EQ(r.Body.find("Compiler Errors"), std::string::npos) << what << "\n" << r.Body;
    EXPECT_EQ(r.Body.find("Exception:"), std::string::npos) << what << "\n" << r.Body;
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  static trawltest::TempDatabase* db_;
  static platform::ManualClock clock_;
  static std::mutex lock_;
};

trawltest::TempDatabase* SitePagesTest::db_ = nullptr;
platform::ManualClock SitePagesTest::clock_(1000, 45001.5);
std::mutex SitePagesTest::lock_;

TEST_F(SitePagesTest, EveryPageRunsToItsEnd) {
  struct Case {
    const char* page;
    std::vector<std::pair<std::string, std::string>> params;
    size_t tables, charts;
  } cases[] = {
      {"day.dws", {{"dateid", "45001"}}, 1, 1},
      {"day.dws", {}, 1, 1},
      {"month.dws", {{"monthid", "202303"}}, 1, 1},
      {"month.dws", {}, 1, 1},
      {"hosts_day.dws", {{"dateid", "45000"}}, 2, 0},
      {"hosts_month.dws", {{"monthid", "202303"}}, 2, 0},
      {"workstation.dws", {{"id", "2"}, {"dateid", "45001"}}, 2, 1},
      {"workstation.dws", {{"id", "2"}, {"monthid", "202303"}}, 2, 1},
      {"host.dws", {{"id", "3"}}, 2, 0},
      {"database.dws", {}, 3, 0},
  };
  for (const Case& c : cases) {
    Result r = Run(c.page, c.params);
    std::string what = std::string(c.page) + (c.params.empty() ? "" : "?" + c.params[0].second);
    ExpectClean(r, what);
    EXPECT_EQ(Count(r.Body, "<table class=\"sqltable\">"), c.tables) << what;
    EXPECT_EQ(Count(r.Body, "<svg class=\"chart\""), c.charts) << what;
    EXPECT_EQ(Count(r.Body, "Query returned no results."), 0u) << what << "\n" << r.Body;
    EXPECT_EQ(r.Body.find("<script"), std::string::npos) << what;
  }
}

TEST_F(SitePagesTest, DayShowsEveryWorkstationWithLinksAndEscapedNames) {
  Result r = Run("day.dws", {{"dateid", "45001"}});
  ExpectClean(r, "day");
  EXPECT_EQ(Count(r.Body, "<a href=\"/reports/workstation.dws?id="), 5u);
  EXPECT_NE(r.Body.find("&amp;dateid=45001\">&lt;b&gt;lab &amp; desk&lt;/b&gt;</a>"), std::string::npos) << r.Body;
  EXPECT_EQ(r.Body.find("<b>lab"), std::string::npos);
  EXPECT_NE(r.Body.find(" MB</nobr>"), std::string::npos);
  // 24 hours, each with a received and a sent segment.
  EXPECT_EQ(Count(r.Body, "<rect x=") - 1 - 2, 48u);  // minus the background and the legend keys
}

TEST_F(SitePagesTest, WorkstationLinksHostsAndRequestedPages) {
  Result r = Run("workstation.dws", {{"id", "2"}, {"monthid", "202303"}});
  ExpectClean(r, "workstation");
  EXPECT_NE(r.Body.find("<a href=\"/reports/host.dws?id="), std::string::npos);
  EXPECT_NE(r.Body.find("\" target=\"_blank\">/a b/c d.png</a>"), std::string::npos) << r.Body;
  EXPECT_NE(r.Body.find("<a href=\"http://www.site"), std::string::npos);
  EXPECT_NE(r.Body.find("\" target=\"_blank\">/search?q=&lt;script&gt;</a>"), std::string::npos);
  EXPECT_NE(r.Body.find("<a href=\"http://other.example/proxy\" target=\"_blank\">"), std::string::npos);
}

TEST_F(SitePagesTest, ParametersReachSqlOnlyAsNumbers) {
  Result r = Run("workstation.dws", {{"id", "2 OR 1=1"}});
  ExpectClean(r, "workstation id");
  EXPECT_NE(r.Body.find("No workstation was given."), std::string::npos);
  r = Run("host.dws", {{"id", "3'--"}});
  EXPECT_NE(r.Body.find("No host was given."), std::string::npos);
  // A date that is no number falls back to today (the seed's day 45001).
  r = Run("day.dws", {{"dateid", "45000 OR 1=1"}});
  ExpectClean(r, "day dateid");
  EXPECT_NE(r.Body.find("dateid=45000\">&laquo; Previous day"), std::string::npos) << r.Body;
  r = Run("month.dws", {{"monthid", "202313"}});
  ExpectClean(r, "month monthid");
  r = Run("workstation.dws", {{"id", "99"}});
  ExpectClean(r, "unknown workstation");
  EXPECT_NE(r.Body.find("Workstation Invalid Key"), std::string::npos);
}

TEST_F(SitePagesTest, DatabaseListsDaysAndRows) {
  Result r = Run("database.dws");
  ExpectClean(r, "database");
  EXPECT_NE(r.Body.find("<td><nobr>Connections</nobr></td><td align=\"right\"><nobr>300</nobr></td>"),
            std::string::npos)
      << r.Body;
  EXPECT_NE(r.Body.find("<td><nobr>Traffic</nobr></td><td align=\"right\"><nobr>360</nobr></td>"),
            std::string::npos);
  EXPECT_NE(r.Body.find("<td>03/15/23</td><td>03/17/23</td>"), std::string::npos) << r.Body;
}

TEST(SiteCaptureStatistics, DatabasePageShowsCapturedAndDroppedPackets) {
  trawltest::TempDatabase db;
  {
    TDbConnection c(db.ConnectionString());
    c.Execute("INSERT INTO Capture_Stats VALUES (45000, 9, 1000, 0, 0);"
              "INSERT INTO Capture_Stats VALUES (45000, 10, 3000, 40, 10);"
              "INSERT INTO Capture_Stats VALUES (45001, 0, 500, 0, 0)");
  }
  TWebRequest request;
  request.Path = "/reports/database.dws";
  TReportRun run;
  run.Request = &request;
  run.Database = [&] { return db.ConnectionString(); };
  platform::ManualClock clock(1000, 45001.5);
  run.Clock = &clock;
  std::mutex lock;
  const std::string body =
      CompileAndRunReport(ReadTextFile(SiteReportsDir() + "database.dws"), request.Path, run, lock);
  EXPECT_EQ(run.Error, "");
  // 4,500 received of which 40 dropped by the kernel, 10 more lost at the interface.
  EXPECT_NE(body.find("<p>Captured 4460 packets, dropped 50 (1.11%)</p>"), std::string::npos) << body;
  EXPECT_NE(body.find("<nobr>2023-03-15</nobr>"), std::string::npos) << body;
  EXPECT_NE(body.find("<nobr>1.25 %</nobr>"), std::string::npos) << body;  // 50 of 4,010 that day
  EXPECT_NE(body.find("<nobr>2023-03-16</nobr>"), std::string::npos);
}

}  // namespace
