// The site's report pages run by the report host over a small seeded database: every
// page compiles and runs to its end, shows its tables and charts, escapes what the
// database holds and takes request parameters into SQL only as numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "reports_seed.h"
#include "support/TempDatabase.h"
#include "web/UnitDispatchReport.h"
#include "web/UnitReportEngine.h"
#include "web/UnitReportFormat.h"

namespace {

// "a=1&b=x" split as the web module does (no "+" or "%" in these targets).
std::vector<std::pair<std::string, std::string>> DecodeParamsForTest(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string piece = query.substr(start, end - start);
    size_t eq = piece.find('=');
    params.emplace_back(piece.substr(0, eq), eq == std::string::npos ? "" : piece.substr(eq + 1));
    start = end + 1;
  }
  return params;
}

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
      {"index.dws", {}, 2, 1},
      {"day.dws", {{"dateid", "45001"}}, 1, 1},
      {"day.dws", {{"dateid", "45001"}, {"hour", "13"}}, 1, 1},
      {"day.dws", {}, 1, 1},
      {"day.dws", {{"date", "2023-03-15"}}, 1, 1},
      {"month.dws", {{"monthid", "202303"}}, 2, 1},
      {"month.dws", {}, 2, 1},
      {"hosts_day.dws", {{"dateid", "45000"}}, 2, 0},
      {"hosts_month.dws", {{"monthid", "202303"}}, 2, 0},
      {"workstation.dws", {{"id", "2"}, {"dateid", "45001"}}, 2, 1},
      {"workstation.dws", {{"id", "2"}, {"monthid", "202303"}}, 2, 1},
      {"host.dws", {{"id", "3"}}, 1, 1},
      {"host.dws", {{"id", "3"}, {"dateid", "45000"}}, 1, 1},
      {"database.dws", {}, 3, 0},
  };
  for (const Case& c : cases) {
    Result r = Run(c.page, c.params);
    std::string what = std::string(c.page);
    for (const auto& [name, value] : c.params) what += " " + name + "=" + value;
    ExpectClean(r, what);
    EXPECT_EQ(Count(r.Body, "<table class=\"sqltable\">"), c.tables) << what;
    EXPECT_EQ(Count(r.Body, "<svg class=\"chart\""), c.charts) << what;
    EXPECT_EQ(Count(r.Body, "Query returned no results."), 0u) << what << "\n" << r.Body;
    // Every table can be downloaded; the only script is the site's own.
    // (The database page's table of days is written by hand.)
    EXPECT_EQ(Count(r.Body, "Download as CSV"), c.tables - (std::string(c.page) == "database.dws")) << what;
    EXPECT_EQ(Count(r.Body, "<script"), 1u) << what;
    EXPECT_EQ(Count(r.Body, "<script src=\"/site.js\" defer></script>"), 1u) << what;
  }
}

TEST_F(SitePagesTest, StartPageFiguresMatchTheDatabase) {
  Result r = Run("index.dws");
  ExpectClean(r, "index");
  TDbConnection c(db_->ConnectionString());
  auto sum = [&](const char* sql) {
    return std::get<int64_t>(c.Query(sql).Rows[0][0]);
  };
  int64_t recv = sum("SELECT SUM(ICMP_Recv + TCP_Recv + UDP_Recv) FROM Traffic WHERE Traffic_Date = 45001");
  int64_t sent = sum("SELECT SUM(ICMP_Sent + TCP_Sent + UDP_Sent) FROM Traffic WHERE Traffic_Date = 45001");
  EXPECT_NE(r.Body.find("<span title=\"" + ExactSizeText(static_cast<double>(recv)) + "\">"), std::string::npos)
      << r.Body;
  EXPECT_NE(r.Body.find("<span title=\"" + ExactSizeText(static_cast<double>(sent)) + "\">"), std::string::npos);
  // Five workstations and five hosts, each linked to its page of today.
  EXPECT_EQ(Count(r.Body, "<a href=\"/reports/workstation.dws?id="), 5u);
  EXPECT_EQ(Count(r.Body, "<a href=\"/reports/host.dws?id="), 5u);
  EXPECT_NE(r.Body.find("&amp;dateid=45001\">"), std::string::npos);
  // Every hour of the chart opens that hour.
  EXPECT_EQ(Count(r.Body, "<a href=\"/reports/day.dws?dateid=45001&amp;hour="), 24u);
  EXPECT_NE(r.Body.find("/reports/month.dws?monthid=202303"), std::string::npos);
  EXPECT_NE(r.Body.find("/now.html"), std::string::npos);
}

TEST_F(SitePagesTest, DayShowsEveryWorkstationWithLinksAndEscapedNames) {
  Result r = Run("day.dws", {{"dateid", "45001"}});
  ExpectClean(r, "day");
  EXPECT_EQ(Count(r.Body, "<a href=\"/reports/workstation.dws?id="), 5u);
  EXPECT_NE(r.Body.find("&amp;dateid=45001\"><span class=\"host\"><span>&lt;b&gt;lab &amp; desk&lt;/b&gt; (10.</span>"),
            std::string::npos)
      << r.Body;
  EXPECT_EQ(r.Body.find("<b>lab"), std::string::npos);
  EXPECT_NE(r.Body.find(" MiB</span>"), std::string::npos);
  // ICMP is a few KiB a day: scaled, it reads as such rather than 0.00 MB.
  EXPECT_EQ(r.Body.find("0.00 MB"), std::string::npos);
  EXPECT_NE(r.Body.find(" KiB</span>"), std::string::npos);
  // 24 hours, each with a received and a sent segment and a clickable slot.
  EXPECT_EQ(Count(r.Body, "<rect x=") - 1 - 2, 48u);  // minus the background and the legend keys
  EXPECT_EQ(Count(r.Body, "<rect class=\"hit\""), 24u);
}

TEST_F(SitePagesTest, NavigationSaysWhatIsWrongAndStopsAtToday) {
  // Today (45001) has no next day; the day before has.
  Result r = Run("day.dws", {{"dateid", "45001"}});
  EXPECT_EQ(r.Body.find("dateid=45002"), std::string::npos);
  EXPECT_NE(r.Body.find("dateid=45000\">&laquo; Previous day"), std::string::npos);
  r = Run("day.dws", {{"dateid", "45000"}});
  EXPECT_NE(r.Body.find("dateid=45001\">Next day"), std::string::npos);
  r = Run("month.dws", {{"monthid", "202303"}});
  EXPECT_EQ(r.Body.find("monthid=202304"), std::string::npos);
  EXPECT_NE(r.Body.find("monthid=202302\">&laquo; Previous month"), std::string::npos);
  // The month's days link to their day pages, up to today only.
  EXPECT_NE(r.Body.find("<a href=\"/reports/day.dws?dateid=45000\"><span data-v="), std::string::npos);
  EXPECT_EQ(r.Body.find("<a href=\"/reports/day.dws?dateid=45002\"><span data-v="), std::string::npos);

  struct {
    const char* page;
    const char* name;
    const char* value;
    const char* says;
  } cases[] = {
      {"day.dws", "dateid", "abc", "is not a day number"},
      {"day.dws", "date", "2023-02-30", "is not a date"},
      {"month.dws", "monthid", "202313", "is not a month"},
      {"hosts_day.dws", "dateid", "45000 OR 1=1", "is not a day number"},
      {"hosts_month.dws", "monthid", "x", "is not a month"},
  };
  for (const auto& c : cases) {
    r = Run(c.page, {{c.name, c.value}});
    ExpectClean(r, c.page);
    EXPECT_NE(r.Body.find("<p class=\"notice bad\">"), std::string::npos) << c.page << "\n" << r.Body;
    EXPECT_NE(r.Body.find(c.says), std::string::npos) << c.page;
    EXPECT_EQ(Count(r.Body, "<table class=\"sqltable\">"), 0u) << c.page;
  }
  r = Run("day.dws");
  EXPECT_NE(r.Body.find("No day was chosen, so this is today."), std::string::npos);
  r = Run("month.dws");
  EXPECT_NE(r.Body.find("No month was chosen"), std::string::npos);
}

TEST_F(SitePagesTest, WorkstationDaySummarisesHostsThenChartThenList) {
  Result r = Run("workstation.dws", {{"id", "2"}, {"dateid", "45001"}});
  ExpectClean(r, "workstation");
  size_t hosts = r.Body.find("<h2>Remote hosts</h2>"), chart = r.Body.find("<svg class=\"chart\""),
         list = r.Body.find("<h2>Connections</h2>");
  ASSERT_NE(hosts, std::string::npos);
  EXPECT_LT(hosts, chart);
  EXPECT_LT(chart, list);
  // Summary rows are sorted by bytes both ways (the sizes' exact counts in data-v).
  TDbConnection c(db_->ConnectionString());
  TDbResultSet expected = c.Query(
      "SELECT Host_ID, SUM(Bytes_Recv + Bytes_Sent) FROM Connections WHERE Workstation_ID = 2 "
      "AND Access_Time >= 45001 AND Access_Time < 45002 GROUP BY Host_ID ORDER BY 2 DESC");
  ASSERT_GE(expected.Rows.size(), 2u);
  std::string summary = r.Body.substr(hosts, chart - hosts);
  size_t last = 0;
  for (const auto& row : expected.Rows) {
    size_t at = summary.find("host.dws?id=" + std::to_string(std::get<int64_t>(row[0])) + "&amp;dateid=45001\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
  }
  // Paths are text with the whole address as a title, never a live link outside.
  EXPECT_EQ(r.Body.find("<a href=\"http"), std::string::npos);
  EXPECT_EQ(r.Body.find("target=\"_blank\""), std::string::npos);
  EXPECT_NE(r.Body.find("<span title=\"http://www.site"), std::string::npos) << r.Body;
  // The hour bars open the same workstation's hour, which lists only that hour.
  EXPECT_EQ(Count(r.Body, "<a href=\"/reports/workstation.dws?id=2&amp;dateid=45001&amp;hour="), 24u);
  double firstTime = std::get<double>(c.Query("SELECT MIN(Access_Time) FROM Connections WHERE Workstation_ID = 2 "
                                              "AND Access_Time >= 45001 AND Access_Time < 45002").Rows[0][0]);
  int hour = static_cast<int>((firstTime - 45001) * 24);
  int64_t inHour = std::get<int64_t>(
      c.Query("SELECT COUNT(*) FROM Connections WHERE Workstation_ID = 2 AND Access_Time >= :a AND Access_Time < :b",
              {{"a", 45001 + hour / 24.0}, {"b", 45001 + (hour + 1) / 24.0}})
          .Rows[0][0]);
  r = Run("workstation.dws", {{"id", "2"}, {"dateid", "45001"}, {"hour", std::to_string(hour)}});
  ExpectClean(r, "workstation hour");
  EXPECT_NE(r.Body.find("Rows 1&ndash;" + std::to_string(inHour) + " of " + std::to_string(inHour)),
            std::string::npos)
      << r.Body;
}

TEST_F(SitePagesTest, CsvDownloadKeepsTheFilters) {
  TmodDispatchReport host([] { return db_->ConnectionString(); }, std::string(std::getenv("TRAWL_SOURCE_DIR")) + "/site/",
                          clock_);
  auto get = [&](const std::string& target) {
    TWebRequest request;
    request.Target = target;
    request.Path = target.substr(0, target.find('?'));
    request.Params = DecodeParamsForTest(target.substr(target.find('?') + 1));
    TWebResponse response;
    EXPECT_TRUE(host.DispatchCsv(request, response)) << target;
    return response;
  };
  // The raw list of one workstation's day: every row of that day, all pages, no more.
  TWebResponse res = get("/reports/workstation.dws?id=2&dateid=45001&page=1&csv=2");
  EXPECT_EQ(res.Status, 200);
  EXPECT_EQ(res.ContentType, "text/csv; charset=utf-8");
  EXPECT_EQ(res.Headers["Content-Disposition"], "attachment; filename=\"workstation.csv\"");
  TDbConnection c(db_->ConnectionString());
  int64_t rows = std::get<int64_t>(c.Query("SELECT COUNT(*) FROM Connections WHERE Workstation_ID = 2 "
                                           "AND Access_Time >= 45001 AND Access_Time < 45002").Rows[0][0]);
  EXPECT_EQ(res.Body.rfind("Time,Host,Port,Path,Seconds,Received,Sent\r\n", 0), 0u) << res.Body;
  EXPECT_EQ(static_cast<int64_t>(Count(res.Body, "\r\n")), rows + 1);
  EXPECT_EQ(res.Body.find("&amp;"), std::string::npos);  // no HTML escaping
  EXPECT_NE(res.Body.find("\n2023-03-16 "), std::string::npos);
  EXPECT_EQ(res.Body.find("\n2023-03-15 "), std::string::npos);
  // The escaped name of the seed comes out as stored, quoted where it must be.
  res = get("/reports/day.dws?dateid=45001&csv=1");
  EXPECT_NE(res.Body.find("\n<b>lab & desk</b> (10.0.0.1),"), std::string::npos) << res.Body;
  // A table the page does not have.
  res = get("/reports/day.dws?dateid=45001&csv=7");
  EXPECT_EQ(res.Status, 404);
  // A request for the page itself is left alone.
  TWebRequest page;
  page.Path = "/reports/day.dws";
  TWebResponse untouched;
  EXPECT_FALSE(host.DispatchCsv(page, untouched));
  EXPECT_EQ(untouched.Body, "");
}

TEST(SitePagingTest, ConnectionListShows200RowsAPage) {
  trawltest::TempDatabase db;
  {
    TDbConnection c(db.ConnectionString());
    trawltest::ReportSeed seed;
    seed.Workstations = 1;
    seed.Hosts = 10;
    seed.Days = 1;
    seed.Connections = 450;
    seed.FirstDay = 45001;
    trawltest::SeedReportDatabase(c, seed);
  }
  platform::ManualClock clock(1000, 45001.5);
  std::mutex lock;
  auto run = [&](const std::string& page) {
    TWebRequest request;
    request.Path = "/reports/workstation.dws";
    request.Target = "/reports/workstation.dws?id=1&dateid=45001&page=" + page;
    request.Params = {{"id", "1"}, {"dateid", "45001"}, {"page", page}};
    TReportRun r;
    r.Request = &request;
    r.Database = [&] { return db.ConnectionString(); };
    r.Clock = &clock;
    std::string body = CompileAndRunReport(ReadTextFile(SiteReportsDir() + "workstation.dws"), request.Path, r, lock);
    EXPECT_EQ(r.Error, "");
    std::string list = body.substr(body.find("<h2>Connections</h2>"));
    return std::make_pair(body, list);
  };
  struct {
    const char* page;
    const char* rows;
    size_t count;
  } cases[] = {
      {"1", "Rows 1&ndash;200 of 450", 200},
      {"2", "Rows 201&ndash;400 of 450", 200},
      {"3", "Rows 401&ndash;450 of 450", 50},
      {"9", "Rows 401&ndash;450 of 450", 50},  // beyond the end: the last page
      {"x", "Rows 1&ndash;200 of 450", 200},
  };
  for (const auto& c : cases) {
    auto [body, list] = run(c.page);
    EXPECT_NE(list.find(c.rows), std::string::npos) << c.page;
    // A row of the list links its host; the header row and the pager lines do not.
    size_t rows = 0;
    for (size_t p = list.find("<tr><td>"); p != std::string::npos; p = list.find("<tr><td>", p + 1)) ++rows;
    EXPECT_EQ(rows, c.count) << c.page;
  }
  // The pages follow one another in time without overlap: each row's time (the
  // first data-v of the row) is at least the one before, across the page boundary.
  auto times = [](const std::string& list) {
    std::vector<double> t;
    for (size_t p = list.find("<tr><td>"); p != std::string::npos; p = list.find("<tr><td>", p + 1))
      t.push_back(std::stod(list.substr(list.find("data-v=\"", p) + 8)));
    return t;
  };
  std::vector<double> all = times(run("1").second);
  std::vector<double> second = times(run("2").second);
  all.insert(all.end(), second.begin(), second.end());
  ASSERT_EQ(all.size(), 400u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_NE(run("1").second.find("page=2\">Next"), std::string::npos);
  EXPECT_NE(run("2").second.find("page=1\">&lsaquo; Previous"), std::string::npos);
}

TEST_F(SitePagesTest, ParametersReachSqlOnlyAsNumbers) {
  Result r = Run("workstation.dws", {{"id", "2 OR 1=1"}});
  ExpectClean(r, "workstation id");
  EXPECT_NE(r.Body.find("No workstation was given (id)."), std::string::npos);
  r = Run("host.dws", {{"id", "3'--"}});
  EXPECT_NE(r.Body.find("No host was given (id)."), std::string::npos);
  r = Run("workstation.dws", {{"id", "99"}});
  ExpectClean(r, "unknown workstation");
  EXPECT_NE(r.Body.find("There is no workstation number 99."), std::string::npos);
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
  // One date format everywhere: the workstations' first and last days read the same way.
  EXPECT_NE(r.Body.find(">03/15/23</span>"), std::string::npos);
  EXPECT_EQ(r.Body.find("2023-03-15"), std::string::npos);
}

TEST_F(SitePagesTest, DatabaseDaysReadAsDatesInTheLocale) {
  // Connection times have a fraction of a day, which comes back from a query in the
  // locale's form; the page must still show a date (reports_site_decimal_comma runs
  // this under a decimal-comma locale).
  Result r = Run("database.dws");
  ExpectClean(r, "database");
  const trawltest::ReportSeed seed;
  const std::string first = platform::DateTimeCellText(static_cast<double>(seed.FirstDay));
  const std::string last = platform::DateTimeCellText(static_cast<double>(seed.FirstDay + seed.Days - 1));
  for (const char* row : {"Traffic per hour", "Connections"})
    EXPECT_NE(r.Body.find(std::string("<td>") + row + "</td><td>" + first + "</td><td>" + last + "</td>"),
              std::string::npos)
        << row << "\n"
        << r.Body;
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
  // Days in the site's one date format, each linked to its day.
  EXPECT_NE(body.find("<a href=\"/reports/day.dws?dateid=45000\"><span data-v=\"45000\">03/15/23</span></a>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<nobr>1.25 %</nobr>"), std::string::npos) << body;  // 50 of 4,010 that day
  EXPECT_NE(body.find(">03/16/23</span>"), std::string::npos);
}

}  // namespace

namespace {

TEST(SiteCaptureStatistics, StartPageShowsTodaysCaptureFigures) {
  trawltest::TempDatabase db;
  {
    TDbConnection c(db.ConnectionString());
    c.Execute("INSERT INTO Capture_Stats VALUES (45000, 9, 99999, 9, 9);"  // yesterday: not counted
              "INSERT INTO Capture_Stats VALUES (45001, 9, 1000, 0, 0);"
              "INSERT INTO Capture_Stats VALUES (45001, 10, 3000, 40, 10)");
  }
  TWebRequest request;
  request.Path = "/reports/index.dws";
  TReportRun run;
  run.Request = &request;
  run.Database = [&] { return db.ConnectionString(); };
  platform::ManualClock clock(1000, 45001.5);
  run.Clock = &clock;
  std::mutex lock;
  const std::string body = CompileAndRunReport(ReadTextFile(SiteReportsDir() + "index.dws"), request.Path, run, lock);
  EXPECT_EQ(run.Error, "");
  EXPECT_NE(body.find("<span class=\"value\">3960</span><span class=\"label\">packets captured</span>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<span class=\"value\">50</span><span class=\"label\">packets dropped</span>"),
            std::string::npos);
}

}  // namespace
