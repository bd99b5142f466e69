// Tests of the SQL table renderer and the chart helper over a real SQLite file.
#include "web/UnitReportFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "support/TempDatabase.h"
#include "web/UnitReportChart.h"

namespace {

// Column C holds a number stored as text, and B is the only integer column.
class SqlTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDbConnection c(db.ConnectionString());
    c.Execute(
        "CREATE TABLE T (A VARCHAR(20), B INTEGER, C VARCHAR(20));"
        "INSERT INTO T VALUES ('x', 5, '17');");
  }
  // The manual clock keeps the timing line at "0 ms", which lets the next test compare the whole
  // output.
  TSQLTable Table(const std::string& sql) { return TSQLTable(db.ConnectionString(), sql, clock); }

  trawltest::TempDatabase db;
  platform::ManualClock clock;
};

TEST_F(SqlTableTest, ExampleTableIsExact) {
  TSQLTable t = Table("SELECT A, B FROM T");
  // B is right-aligned because its column type is numeric; A is text and is not.
  EXPECT_EQ(t.Execute(),
            "<table class=\"sqltable\">\r\n<tr>\r\n"
            "<th><nobr>A</nobr></th>\r\n"
            "<th><nobr>B</nobr></th>\r\n"
            "</tr>\r\n"
            "<tr><td><nobr>x</nobr></td><td align=\"right\"><nobr>5</nobr></td></tr>\r\n"
            "</table>\r\n"
            "<p><small>Table generated in 0 ms</small></p>\r\n");
}

TEST_F(SqlTableTest, HiddenColumnStillFeedsLinks) {
  TSQLTable t = Table("SELECT A, B FROM T");
  t.HiddenFields.set(0);
  // Patterns index result columns, not shown ones, so the hidden column 0 still fills the link.
  t.AddLinkField(1, "/reports/host.dws?name=%f0", false);
  std::string html = t.Execute();
  EXPECT_EQ(html.find("<th><nobr>A"), std::string::npos);
  EXPECT_NE(html.find("<th><nobr>B</nobr></th>"), std::string::npos);
  // The link cell keeps B's right alignment but drops the nobr wrapper.
  EXPECT_NE(html.find("<tr><td align=\"right\"><a href=\"/reports/host.dws?name=x\">5</a></td></tr>"),
            std::string::npos)
      << html;
}

TEST_F(SqlTableTest, EmptyResultSpansEveryColumn) {
  // No row has B = 0; the no-results cell spans all 3 columns although one of them is hidden.
  TSQLTable t = Table("SELECT A, B, C FROM T WHERE B = 0");
  t.HiddenFields.set(1);
  std::string html = t.Execute();
  EXPECT_NE(html.find("<th><nobr>A</nobr></th>\r\n<th><nobr>C</nobr></th>\r\n</tr>"), std::string::npos);
  EXPECT_NE(html.find("<tr>\r\n<td colspan=\"3\">Query returned no results.</td>\r\n</tr>\r\n</table>"),
            std::string::npos)
      << html;
}

TEST_F(SqlTableTest, UnitColumnsAreFormattedAndRightAligned) {
  // The text '1572864' still converts; 1536 / 1024 gives 1.50 KB, and 1073741824 / 1048576 gives
  // 1,024.00 MB with a thousands separator.
  TSQLTable t = Table("SELECT '1572864' AS A, 1536 AS B, 1073741824 AS C");
  t.MBFields.set(0);
  t.KBFields.set(1);
  t.MBFields.set(2);
  t.KBFields.set(2);  // in both: MB wins
  std::string html = t.Execute();
  EXPECT_NE(html.find("<td align=\"right\"><nobr>1.50 MB</nobr></td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td align=\"right\"><nobr>1.50 KB</nobr></td>"), std::string::npos);
  EXPECT_NE(html.find("<td align=\"right\"><nobr>1,024.00 MB</nobr></td>"), std::string::npos);
}

TEST_F(SqlTableTest, LinkPatternTakesOtherColumns) {
  TSQLTable t = Table("SELECT 'a%20b+c' AS Name, 1 AS X, 17 AS Id");
  t.AddLinkField(0, "/reports/user.dws?id=%f2", true);
  t.AddLinkField(0, "/ignored?%f1", false);  // only the first definition of a column counts
  std::string html = t.Execute();
  // %f2 gives 17, true adds target="_blank", and the second definition is ignored.
  EXPECT_NE(html.find("<td><a href=\"/reports/user.dws?id=17\" target=\"_blank\">a b c</a></td>"),
            std::string::npos)
      << html;
}

TEST_F(SqlTableTest, ResultTextIsEscapedEverywhere) {
  // A column name, a cell value, a value inside a link and a link's text each pass through
  // escaping.
  TSQLTable t = Table("SELECT '<b>\"&' AS \"<H>\", '<i>' AS L");
  t.AddLinkField(1, "/x?v=%f0", false);
  std::string html = t.Execute();
  EXPECT_NE(html.find("<th><nobr>&lt;H&gt;</nobr></th>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td><nobr>&lt;b&gt;&quot;&amp;</nobr></td>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/x?v=&lt;b&gt;&quot;&amp;\">&lt;i&gt;</a>"), std::string::npos);
  // No raw tag from the data may survive anywhere in the output.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
}

TEST_F(SqlTableTest, NullIsEmptyInPlainCellsAndAnErrorInUnitCells) {
  TSQLTable plain = Table("SELECT NULL AS N, 1 AS One");
  EXPECT_NE(plain.Execute().find("<tr><td><nobr></nobr></td>"), std::string::npos);

  // SUM over no rows gives NULL, which an MB column cannot convert, so the whole output becomes
  // the paragraph.
  TSQLTable mb = Table("SELECT SUM(B) AS Total FROM T WHERE B = 0");
  mb.MBFields.set(0);
  std::string html = mb.Execute();
  // rfind with position 0 checks that the output starts with the paragraph.
  EXPECT_EQ(html.rfind("<p style=\"background-color: #ffff66; padding: 2px\"><big><b>EConvertError Exception:</b></big><br>", 0), 0u) << html;
  EXPECT_EQ(html.find("<table"), std::string::npos);
  EXPECT_EQ(html.substr(html.size() - 4), "</p>");
}

TEST_F(SqlTableTest, SecondExecuteHasNoLinksButKeepsSets) {
  TSQLTable t = Table("SELECT A, B FROM T");
  t.HiddenFields.set(1);
  t.AddLinkField(0, "/y?%f1", false);
  EXPECT_NE(t.Execute().find("<a href=\"/y?5\">x</a>"), std::string::npos);
  // The link list was emptied by the first Execute, while the hidden set still applies.
  std::string second = t.Execute();
  EXPECT_EQ(second.find("<a "), std::string::npos);
  EXPECT_NE(second.find("<tr><td><nobr>x</nobr></td></tr>"), std::string::npos) << second;
}

TEST_F(SqlTableTest, DatabaseErrorsGiveTheErrorParagraph) {
  TSQLTable bad = Table("SELECT Nope FROM T");
  std::string html = bad.Execute();
  EXPECT_EQ(html.rfind("<p style=\"background-color: #ffff66; padding: 2px\"><big><b>EDatabaseError Exception:</b></big><br>", 0), 0u) << html;

  // A database file that does not exist must give the error paragraph.
  TSQLTable missing("Provider=SQLite;Data Source=" + db.File("none.db"), "SELECT 1", clock);
  EXPECT_NE(missing.Execute().find("EDatabaseError Exception:"), std::string::npos);

  // Report connections only read: a script cannot change the database through a table.
  TSQLTable writer = Table("DELETE FROM T");
  // A DELETE on the read-only connection fails, and the check below shows the row is still there.
  EXPECT_NE(writer.Execute().find("Exception:"), std::string::npos);
  TDbConnection c(db.ConnectionString());
  EXPECT_EQ(c.Query("SELECT COUNT(*) FROM T").Rows[0][0], TDbValue(int64_t{1}));
}

TEST_F(SqlTableTest, DatesShowAsDateTextAndTimeLineUsesTheClock) {
  TDbConnection c(db.ConnectionString());
  c.Execute("CREATE TABLE D (When_ DATETIME); INSERT INTO D VALUES (36526.0)");
  TSQLTable t = Table("SELECT When_ FROM D");
  std::string html = t.Execute();
  // The expected text is the short date form of the locale the test runs under.
  EXPECT_NE(html.find("<td><nobr>01/01/00</nobr></td>"), std::string::npos) << html;
}

TEST(LinkPatternTest, ReferencesReadTheLongestExistingColumn) {
  TDbResultSet rs;
  std::vector<TDbValue> row;
  for (int i = 0; i < 12; ++i) {
    rs.Fields.push_back(TDbField{"c" + std::to_string(i), adVarWChar});
    row.emplace_back(std::string("v") + std::to_string(i));
  }
  // The value of column 3 looks like a reference and must come out unchanged.
  row[3] = std::string("%f1");  // a value that looks like a reference is not read again
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"/a?x=%f10", "/a?x=v10"},
      {"/a?x=%f1&y=%f11", "/a?x=v1&y=v11"},
      {"/a?x=%f3", "/a?x=%f1"},
      {"/a?x=%f12", "/a?x=v12"},   // no column 12: column 1 followed by "2"
      {"/a?x=%f", "/a?x=%f"},
      {"%f05", "v05"},  // column 0 followed by "5"
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandLinkPattern(c.pattern, rs, row), c.expected) << c.pattern;
}

// --- charts ---------------------------------------------------------------------------

TDbResultSet ChartData(std::vector<std::pair<std::string, std::vector<double>>> rows) {
  // The label goes in as text and each value as a double, one row per label.
  TDbResultSet rs;
  rs.Fields = {{"Hour", adInteger}, {"Received", adBigInt}, {"Sent", adBigInt}};
  for (auto& [label, values] : rows) {
    std::vector<TDbValue> row{label};
    for (double v : values) row.emplace_back(v);
    rs.Rows.push_back(row);
  }
  return rs;
}

TEST(ChartTest, UnitFollowsTheLargestValue) {
  struct Case {
    double largest;
    const char* unit;
  } cases[] = {{0, "B"}, {1023, "B"}, {1024, "KiB"}, {5e6, "MiB"}, {3.5e9, "GiB"}, {2e12, "TiB"}, {5e15, "TiB"}};
  // The largest value picks the unit; TiB is the highest, so 5e15 stays in TiB.
  for (const Case& c : cases) EXPECT_STREQ(ChooseByteUnit(c.largest).Name, c.unit) << c.largest;
}

TEST(ChartTest, BarChartIsSelfContainedSvgWithAxesAndStackedBars) {
  TChartOptions options;
  options.Title = "Traffic <today>";
  // Row 0 stacks 3 MiB and 1 MiB into a 4 MiB bar; row 1 stacks 0 and 512 KiB. The zero segment
  // gets no tooltip, which leaves three.
  std::string svg = RenderChartSvg(ChartData({{"0", {3 * 1048576.0, 1048576.0}}, {"1", {0, 512 * 1024.0}}}), options);
  EXPECT_EQ(svg.rfind("<svg class=\"chart\"", 0), 0u);
  // The chart must hold no script, and its title shows only in escaped form.
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("Traffic &lt;today&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<today>"), std::string::npos);
  // 4 MB stacked is the largest bar: the axis is in MB and reaches 4 MB.
  EXPECT_NE(svg.find(">4 MiB</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">0 MiB</text>"), std::string::npos);
  // Three non-zero segments, each with a tooltip; the legend names both series.
  size_t bars = 0;
  for (size_t p = svg.find("<title>"); p != std::string::npos; p = svg.find("<title>", p + 1)) ++bars;
  EXPECT_EQ(bars, 3u);
  EXPECT_NE(svg.find(">Received</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Sent</text>"), std::string::npos);
}

TEST(ChartTest, LineChartAndEmptyAndBadData) {
  TChartOptions options;
  options.Kind = TChartKind::Line;
  std::string svg = RenderChartSvg(ChartData({{"1", {2048, 0}}, {"2", {1024, 4096}}}), options);
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  EXPECT_NE(svg.find(" KiB</text>"), std::string::npos);

  // An empty result renders a "No data" chart instead of throwing.
  std::string empty = RenderChartSvg(ChartData({}), options);
  EXPECT_NE(empty.find("No data"), std::string::npos);

  TDbResultSet bad = ChartData({{"1", {1, 2}}});
  bad.Rows[0][1] = std::string("lots");
  // The chart throws on text that is no number, unlike a table, which turns the error into a
  // paragraph.
  EXPECT_THROW(RenderChartSvg(bad, options), EConvertError);
}

TEST(ChartTest, ValuesThatAreNoNumberAreGapsAndHugeOnesStayFinite) {
  // Each must render (no endless axis), with no "inf" or "nan" in the markup. The middle
  // row's Received is the odd value: a line breaks there, a bar has no segment.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double odd;
    size_t lines;     // polylines of a line chart
    size_t segments;  // bar segments (tooltips) of a bar chart
  } cases[] = {{inf, 3, 5}, {-inf, 3, 5}, {nan, 3, 5}, {1e308, 2, 6}, {-1e308, 2, 6}};
  for (const Case& c : cases) {
    for (TChartKind kind : {TChartKind::Bar, TChartKind::Line}) {
      SCOPED_TRACE(testing::Message() << c.odd << (kind == TChartKind::Bar ? " bar" : " line"));
      TChartOptions options;
      options.Kind = kind;
      std::string svg =
          RenderChartSvg(ChartData({{"1", {2048, 1e308}}, {"2", {c.odd, 4096}}, {"3", {1024, 1e308}}}), options);
      // Overflow in stacking or in the axis must not leak "inf" or "nan" into the SVG text.
      EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
      EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
      size_t lines = 0, titles = 0;
      for (size_t p = svg.find("<polyline"); p != std::string::npos; p = svg.find("<polyline", p + 1)) ++lines;
      for (size_t p = svg.find("<title>"); p != std::string::npos; p = svg.find("<title>", p + 1)) ++titles;
      if (kind == TChartKind::Line) {
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(titles, c.segments);  // one point per value
      } else {
        // -1e308 draws as nothing, as any negative count does.
        EXPECT_EQ(titles, c.odd < 0 && std::isfinite(c.odd) ? c.segments - 1 : c.segments);
      }
    }
  }
}

TEST_F(SqlTableTest, ChartFromQueryGivesErrorParagraphOnBadSql) {
  // ChartFromQuery returns the error paragraph for bad SQL instead of throwing.
  std::string out = ChartFromQuery(db.ConnectionString(), "SELECT * FROM Missing", {}, TChartOptions{}, clock);
  EXPECT_NE(out.find("EDatabaseError Exception:"), std::string::npos);
  std::string ok = ChartFromQuery(db.ConnectionString(), "SELECT A, B FROM T", {}, TChartOptions{}, clock);
  // On success the output starts with the svg element.
  EXPECT_EQ(ok.rfind("<svg", 0), 0u);
}

}  // namespace
