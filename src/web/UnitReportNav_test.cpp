// Which day or month a report page is asked for, and navigation that never leads past
// today.
#include "web/UnitReportNav.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kToday = 45001;  // 16 March 2023

// Each row gives dateid and date, then the expected Valid, Given, Day and whether a message is
// set; any failure prints the input pair.
TEST(ChooseDay, SaysWhatIsMissingOrWrong) {
  struct {
    const char* dateid;
    const char* date;
    bool valid, given;
    int64_t day;
    bool message;
  } cases[] = {
      {"45000", "", true, true, 45000, false},
      {"", "2023-03-15", true, true, 45000, false},  // a date input's value
      {"45000", "2020-01-01", true, true, 45000, false},  // dateid wins
      {"", "", true, false, kToday, true},            // missing: today, and it says so
      {"abc", "", false, true, kToday, true},
      {"45000 OR 1=1", "", false, true, kToday, true},
      {"0", "", false, true, kToday, true},
      {"99999999", "", false, true, kToday, true},
      {"", "2023-02-30", false, true, kToday, true},
      {"", "15.03.2023", false, true, kToday, true},
  };
  for (const auto& c : cases) {
    TDayChoice d = ChooseDay(c.dateid, c.date, kToday);
    EXPECT_EQ(d.Valid, c.valid) << c.dateid << "|" << c.date;
    EXPECT_EQ(d.Given, c.given) << c.dateid << "|" << c.date;
    EXPECT_EQ(d.Day, c.day) << c.dateid << "|" << c.date;
    EXPECT_EQ(!d.Message.empty(), c.message) << c.dateid << "|" << c.date;
  }
}

// kToday falls in March 2023, so an empty monthid must give 2023-03, with a message and Given
// false.
TEST(ChooseMonth, ReadsBothFormsAndRefusesTheRest) {
  TMonthChoice m = ChooseMonth("202302", kToday);
  EXPECT_TRUE(m.Valid && m.Given && m.Year == 2023 && m.Month == 2);
  m = ChooseMonth("2023-02", kToday);
  EXPECT_TRUE(m.Valid && m.Year == 2023 && m.Month == 2);
  m = ChooseMonth("", kToday);
  EXPECT_TRUE(m.Valid && !m.Given && m.Year == 2023 && m.Month == 3 && !m.Message.empty());
  // These cover a month out of range, strings that are too short, non-digits, and a dash form with
  // a non-digit.
  for (const char* bad : {"202313", "202300", "2023", "20230", "abcdef", "2023-1x"}) {
    m = ChooseMonth(bad, kToday);
    EXPECT_FALSE(m.Valid) << bad;
    EXPECT_FALSE(m.Message.empty()) << bad;
  }
}

TEST(DateNav, NeverLeadsIntoTheFuture) {
  // This is the day before today, so both links must be there. The "&" joining the kept parameter
  // to dateid shows as &amp; because the href is HTML-escaped.
  std::string html = DayNavHtml("/reports/w.dws", {{"id", "3"}}, kToday - 1, kToday);
  EXPECT_NE(html.find("href=\"/reports/w.dws?id=3&amp;dateid=44999\">&laquo; Previous day"), std::string::npos);
  EXPECT_NE(html.find("href=\"/reports/w.dws?id=3&amp;dateid=45001\">Next day"), std::string::npos);
  EXPECT_NE(html.find("<input type=\"hidden\" name=\"id\" value=\"3\">"), std::string::npos);
  // The picker shows the chosen day and may go no further than today.
  EXPECT_NE(html.find("value=\"2023-03-15\" max=\"2023-03-16\""), std::string::npos) << html;
  // On today itself no link may point at tomorrow, 45002, and Next day must be a disabled span.
  html = DayNavHtml("/reports/day.dws", {}, kToday, kToday);
  EXPECT_EQ(html.find("dateid=45002"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"off\">Next day"), std::string::npos);

  // The current month keeps its previous link but has no next link to 202304.
  html = MonthNavHtml("/reports/month.dws", {}, 2023, 3, kToday);
  EXPECT_NE(html.find("monthid=202302\">&laquo; Previous month"), std::string::npos);
  EXPECT_EQ(html.find("monthid=202304"), std::string::npos);
  // December 2022 wraps to 202301, which lies before March 2023, so the link is present.
  html = MonthNavHtml("/reports/month.dws", {}, 2022, 12, kToday);
  EXPECT_NE(html.find("monthid=202301\">Next month"), std::string::npos) << html;
  // Values are carried URL-encoded and escaped.
  EXPECT_EQ(PageLink("/p", {{"q", "a&b c"}}), "/p?q=a%26b%20c&");
}

}  // namespace
