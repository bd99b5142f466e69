// The report site's own routes over real HTTP: a table as a CSV download and the Now
// data as JSON, both under the site's access rule.
#include <gtest/gtest.h>

#include <filesystem>

#include "reports_seed.h"
#include "storage/DbSchema.h"
#include "support/TempDatabase.h"
#include "support/TestFiles.h"
#include "web_support.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own copy of the product site. The source tree's report pages are laid over
// it, a seeded database is added, and the site is started on its own port.
class ReportRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.CopyProductSite();
    // The report pages are read from the source tree, so TRAWL_SOURCE_DIR must name it. The assert
    // ends SetUp before a null path reaches the copy.
    const char* src = std::getenv("TRAWL_SOURCE_DIR");
    ASSERT_NE(src, nullptr) << "TRAWL_SOURCE_DIR is not set";
    fs::copy(fs::path(src) / "site" / "reports", fs::path(site_.Home()) / "reports",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Home() is joined to the file name with no separator added, so it must already end with one.
    std::string db = site_.Home() + "trawlmeter.db";
    CreateDatabaseFromSchema(db, trawltest::SchemaText());
    {
      TDbConnection c("Provider=SQLite;Data Source=" + db);
      trawltest::SeedReportDatabase(c, trawltest::ReportSeed{});
    }
    site_.settings->SetDatabase("Provider=SQLite;Data Source=" + db);
    // Setting the clock to 45001.5, midway through day 45001 (the seed's second day), makes that
    // day count as today for the pages.
    site_.clock.SetNow(45001.5);
    // Start comes last, so the running site already has the database and the clock.
    site_.Start();
  }
  webtest::WebSite site_;
};

TEST_F(ReportRoutesTest, CsvDownloadIsPlainCsvWithTheFilters) {
  webtest::HttpAnswer a = webtest::Get(site_.port, "/reports/day.dws?dateid=45001&csv=1");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Header("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(a.Header("content-disposition"), "attachment; filename=\"day.csv\"");
  EXPECT_EQ(a.Body.rfind("Workstation,TCP,UDP,ICMP,Received,Sent,Total\r\n", 0), 0u) << a.Body;
  // The CSV must be bare, and workstation 1's seeded name must come through unescaped.
  EXPECT_EQ(a.Body.find("<html"), std::string::npos);  // no page template around it
  EXPECT_NE(a.Body.find("<b>lab & desk</b>"), std::string::npos);
  // The link on the page leads to exactly this download.
  webtest::HttpAnswer page = webtest::Get(site_.port, "/reports/day.dws?dateid=45001");
  // On the HTML page, the link's ampersand appears as &amp;.
  EXPECT_NE(page.Body.find("href=\"/reports/day.dws?dateid=45001&amp;csv=1\" download"), std::string::npos);
  // csv=9 asks for a table the page does not have, which gives 404.
  EXPECT_EQ(webtest::Get(site_.port, "/reports/day.dws?dateid=45001&csv=9").Status, 404);
}

TEST_F(ReportRoutesTest, NowDataIsJsonUnderTheAccessRule) {
  webtest::HttpAnswer a = webtest::Get(site_.port, "/reports/now.json");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Header("content-type"), "application/json; charset=utf-8");
  // With no live provider set, the data holds only the unavailable flag.
  EXPECT_EQ(a.Body, "{\"available\":false}");

  TLiveSnapshot s;
  s.Available = true;
  s.Now = 45001.5;
  s.Packets = 42;
  s.Traffic = {{"10.0.0.3", 1, 2}};
  // The lambda holds its own copy of the snapshot and returns it on every request.
  site_.web->SetLiveProvider([s] { return s; });
  a = webtest::Get(site_.port, "/reports/now.json");
  EXPECT_NE(a.Body.find("\"packets\":42"), std::string::npos) << a.Body;
  EXPECT_NE(a.Body.find("\"address\":\"10.0.0.3\""), std::string::npos);

  // The access rule is changed after Start and still takes effect, so it is read per request.
  // aaReports admits both routes, and aaNoAccess refuses both with 403.
  site_.settings->AnonAccess = aaReports;
  EXPECT_EQ(webtest::Get(site_.port, "/reports/now.json").Status, 200);
  EXPECT_EQ(webtest::Get(site_.port, "/reports/day.dws?csv=1").Status, 200);
  site_.settings->AnonAccess = aaNoAccess;
  EXPECT_EQ(webtest::Get(site_.port, "/reports/now.json").Status, 403);
  EXPECT_EQ(webtest::Get(site_.port, "/reports/day.dws?csv=1").Status, 403);
}

TEST_F(ReportRoutesTest, StartAddressLeadsToTheDashboard) {
  webtest::HttpAnswer a = webtest::Get(site_.port, "/");
  EXPECT_EQ(a.Status, 200);
  // The root page points the browser on to the dashboard.
  EXPECT_NE(a.Body.find("url=/reports/index.dws"), std::string::npos);
  a = webtest::Get(site_.port, "/reports/index.dws");
  EXPECT_NE(a.Body.find("Top workstations"), std::string::npos);
  EXPECT_EQ(webtest::Get(site_.port, "/site.js").Header("content-type"), "text/javascript");
  EXPECT_EQ(webtest::Get(site_.port, "/now.js").Status, 200);
}

}  // namespace
