// The report tables' newer formats, CSV downloads and paging: scaled sizes, host names
// that wrap only at dots, RFC 4180 quoting, and which rows a page shows.
#include "web/UnitReportFormat.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/TempDatabase.h"
#include "web/UnitCsvExport.h"
#include "web/UnitReportFunctions.h"
#include "web/UnitReportPaging.h"

namespace {

// The expected texts use "." as the decimal separator and "," for thousands, so they hold only
// under a locale that formats numbers that way.
TEST(ScaledSize, PicksTheBinaryUnitPerValue) {
  struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10 * 1024 - 1, "10.0 KiB"},      // 9.999 rounds into the next band's precision
      {150 * 1024, "150 KiB"},
      {1024 * 1024 - 1, "1.00 MiB"},    // would read "1024 KiB"
      {1572864, "1.50 MiB"},
      {5.0 * 1073741824, "5.00 GiB"},
      {3.0 * 1099511627776.0, "3.00 TiB"},
      {-2048, "-2.00 KiB"},
  };
  // Streaming the byte count into the failure message tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(ScaledSizeText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(ExactSizeText(1572864), "1,572,864 bytes");
  EXPECT_EQ(ExactSizeText(1), "1 byte");
}

TEST(HostName, BreaksOnlyAfterDotsAndColons) {
  // A hyphen is no break point, so "ex-ample." stays a single piece.
  EXPECT_EQ(HostNameHtml("www.ex-ample.com"),
            "<span class=\"host\"><span>www.</span><wbr><span>ex-ample.</span><wbr><span>com</span></span>");
  // The double colon of an IPv6 address leaves a piece that is a lone ":".
  EXPECT_EQ(HostNameHtml("2001:db8::1"),
            "<span class=\"host\"><span>2001:</span><wbr><span>db8:</span><wbr><span>:</span><wbr>"
            "<span>1</span></span>");
  // Escaping is applied to each piece, so markup in a host name reaches the page only as text.
  EXPECT_EQ(HostNameHtml("<b>&"), "<span class=\"host\"><span>&lt;b&gt;&amp;</span></span>");
  // An empty host still gives the outer span, with nothing inside it.
  EXPECT_EQ(HostNameHtml(""), "<span class=\"host\"></span>");
}

TEST(Csv, QuotesAsRfc4180) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5"},  // UTF-8 unchanged
      {"<b>&amp;", "<b>&amp;"},                                             // no HTML escaping
  };
  // Judging by these cases, a field is quoted only when it holds a comma, a quote, LF or CR, and
  // its inner quotes are doubled; UTF-8 text and HTML entities pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
  // Texts from the traffic never reach a spreadsheet as formulas.
  EXPECT_EQ(CsvTextField("=HYPERLINK(\"x\")"), "\"'=HYPERLINK(\"\"x\"\")\"");
  // A leading "=" or "@" gets an apostrophe in front, and the field is then quoted as CsvField
  // would quote it: the HYPERLINK text holds quotes and is wrapped, while "@SUM(A1)" holds no
  // special character and stays bare.
  EXPECT_EQ(CsvTextField("@SUM(A1)"), "'@SUM(A1)");
  // Only the first character is checked, so an "=" further inside the text changes nothing.
  EXPECT_EQ(CsvTextField("a=b"), "a=b");
  // CsvLine joins fields that are already quoted, adding no quotes of its own, and ends the line
  // with CR LF; an empty last field leaves a trailing comma.
  EXPECT_EQ(CsvLine({"a", "\"b,c\"", ""}), "a,\"b,c\",\r\n");
  // The file name comes from the last path segment without its extension, with the space removed.
  EXPECT_EQ(CsvFileName("/reports/sub/work station.dws"), "workstation.csv");
  // When the base name is empty the file is named "report.csv".
  EXPECT_EQ(CsvFileName("/reports/.dws"), "report.csv");
}

TEST(Csv, LinkKeepsTheFiltersAndDropsPageAndCsv) {
  // The filter parameters keep their order, while "page" and "CSV" (matched whatever their case)
  // are dropped; the second argument becomes the new csv value, and every "&" in the link is
  // written as "&amp;".
  EXPECT_EQ(CsvLinkHtml("/reports/w.dws?id=3&page=2&dateid=45001&CSV=1", 2),
            "<p class=\"csv\"><a href=\"/reports/w.dws?id=3&amp;dateid=45001&amp;csv=2\" download>"
            "Download as CSV</a></p>\r\n");
  // A target with no query still gets a "?", so a parameter can be appended straight after it.
  EXPECT_EQ(TargetWithout("/reports/day.dws", {"page"}), "/reports/day.dws?");
  // Names are compared after percent-decoding, so "p%61ge" counts as "page"; empty pairs and a
  // bare "page" are dropped, kept values stay encoded, and the result ends in "&" ready for the
  // next parameter.
  EXPECT_EQ(TargetWithout("/r.dws?p%61ge=3&x=a%20b&&page", {"page"}), "/r.dws?x=a%20b&");
}

// In these cases Pages is rows divided by page size, rounded up and at least 1, the requested page
// is clamped to 1..Pages, and Offset is (Page - 1) * perPage; for 201 rows in pages of 200 that
// gives 2 pages, and page 2 starts at offset 200.
TEST(Paging, ClampsThePageAndCountsRows) {
  struct {
    int64_t total, perPage;
    const char* requested;
    int64_t page, pages, offset;
  } cases[] = {
      {0, 200, "", 1, 1, 0},          // no rows: one empty page
      {200, 200, "2", 1, 1, 0},       // exactly one full page
      {201, 200, "2", 2, 2, 200},     // one row on the second page
      {1000, 200, "9", 5, 5, 800},    // beyond the last page: the last
      {1000, 200, "0", 1, 5, 0},
      {1000, 200, "-3", 1, 5, 0},
      {1000, 200, "2 OR 1=1", 1, 5, 0},  // no number: the first
      {10, 0, "", 1, 10, 0},          // a page holds at least one row
  };
  for (const auto& c : cases) {
    TPaging p = MakePaging(c.total, c.perPage, c.requested);
    EXPECT_EQ(p.Page, c.page) << c.total << "/" << c.requested;
    EXPECT_EQ(p.Pages, c.pages) << c.total << "/" << c.requested;
    EXPECT_EQ(p.Offset, c.offset) << c.total << "/" << c.requested;
  }
}

TEST(Paging, PagerLinksKeepTheOtherParameters) {
  // 450 rows in pages of 200 give 3 pages, and page 2 covers rows 201 to 400.
  TPaging p = MakePaging(450, 200, "2");
  std::string html = PagerHtml(p, "/reports/w.dws?id=3&page=2&dateid=45001");
  EXPECT_NE(html.find("Rows 201&ndash;400 of 450"), std::string::npos) << html;
  EXPECT_NE(html.find("page 2 of 3"), std::string::npos);
  // The First link keeps id and dateid, drops the old page value and appends page=1.
  EXPECT_NE(html.find("href=\"/reports/w.dws?id=3&amp;dateid=45001&amp;page=1\">&laquo; First"), std::string::npos);
  EXPECT_NE(html.find("page=3\">Next"), std::string::npos);
  EXPECT_NE(html.find("page=3\">Last"), std::string::npos);
  // The last page has no way on; a single page has no links at all.
  html = PagerHtml(MakePaging(450, 200, "3"), "/r.dws");
  EXPECT_NE(html.find("Rows 401&ndash;450"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"off\">Next"), std::string::npos);
  // With a single page the pager holds no link at all.
  EXPECT_EQ(PagerHtml(MakePaging(5, 200, ""), "/r.dws").find("href"), std::string::npos);
  // With no rows there is no pager text, not even for the one empty page.
  EXPECT_EQ(PagerHtml(MakePaging(0, 200, ""), "/r.dws"), "");
}

// The first row mixes a dotted and hyphenated host, a byte count, a day number with half a day,
// and a path that starts with "="; the second row has a comma and quotes, nulls, a line break and
// UTF-8 text.
class TableFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDbConnection c(db.ConnectionString());
    c.Execute(
        "CREATE TABLE T (Host VARCHAR(20), Bytes INTEGER, Day DATETIME, Path VARCHAR(20));"
        "INSERT INTO T VALUES ('a.b-c.example', 1572864, 45000.5, '=cmd|x');"
        "INSERT INTO T VALUES ('x,\"y\"', NULL, NULL, 'line\nbreak \xC3\xA9');");
  }
  // Every table reads the fixture's manual clock, so the timing line stays fixed.
  TSQLTable Table(const std::string& sql) { return TSQLTable(db.ConnectionString(), sql, clock); }
  trawltest::TempDatabase db;
  platform::ManualClock clock;
};

TEST_F(TableFormatTest, SizeHostAndTitleCells) {
  TSQLTable t = Table("SELECT Host, Bytes, Path FROM T ORDER BY rowid");
  t.SizeFields.set(1);
  t.HostFields.set(0);
  t.AddTitleField(2, "http://%f0%f2");
  std::string html = t.Execute();
  // A size cell is right-aligned, shows the scaled text, and carries the exact count as its title
  // and the raw count as its sort key.
  EXPECT_NE(html.find("<td align=\"right\"><nobr><span title=\"1,572,864 bytes\" data-v=\"1572864\">1.50 MiB"
                      "</span></nobr></td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td><span class=\"host\"><span>a.</span><wbr><span>b-c.</span><wbr>"), std::string::npos);
  EXPECT_NE(html.find("<span title=\"http://a.b-c.example=cmd|x\">=cmd|x</span>"), std::string::npos);
  // A null size is an empty cell, not an error (unlike the MB and KB columns).
  EXPECT_NE(html.find("<td align=\"right\"><nobr></nobr></td>"), std::string::npos) << html;
  // A failed conversion in any cell would replace the whole table with the error paragraph, so no
  // "Exception" may appear.
  EXPECT_EQ(html.find("Exception"), std::string::npos);
}

TEST_F(TableFormatTest, CsvHasHeaderExactBytesAndQuotedTexts) {
  // Column 4 is hidden and must not appear in either the header or the rows.
  TSQLTable t = Table("SELECT Host, Bytes, Day, Path, 1 AS Hidden FROM T ORDER BY rowid");
  t.SizeFields.set(1);
  t.HiddenFields.set(4);
  // Link definitions leave CSV cells unchanged: the host is written as plain text.
  t.AddLinkField(0, "/x?%f0", false);
  // The size column gives the exact byte count; the DATETIME column gives ISO text in which the .5
  // of a day is 12:00:00; "=cmd|x" gets the apostrophe but no quotes; the nulls of the second row
  // give empty fields.
  EXPECT_EQ(t.ExecuteCsv(),
            "Host,Bytes,Day,Path\r\n"
            "a.b-c.example,1572864,2023-03-15 12:00:00,'=cmd|x\r\n"
            "\"x,\"\"y\"\"\",,,\"line\nbreak \xC3\xA9\"\r\n");
  TSQLTable bad = Table("SELECT nope FROM T");
  // Unlike Execute, ExecuteCsv lets a database error escape as an exception instead of returning
  // the error paragraph.
  EXPECT_THROW(bad.ExecuteCsv(), std::exception);
}

}  // namespace
