// Day and month choice and the navigation bars of the report pages.
#include "web/UnitReportNav.h"

#include <algorithm>
#include <cstdio>

#include "common/UnitMisc.h"
#include "platform/DateTime.h"

namespace {

// The last day a date-time number can name (31 December 9999).
constexpr int64_t kLastDay = 2958465;

// Reads exactly len decimal digits starting at from into out, so a sign, a space or a short string
// fails; on failure out may hold a partly built value, and callers ignore it then.
bool ReadNumber(const std::string& text, size_t from, size_t len, int& out) {
  if (from + len > text.size()) return false;
  out = 0;
  for (size_t i = from; i < from + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Checks that the day exists by encoding it and decoding it again: when the decode does not give
// back the same day and month, the day is refused (the test expects 2023-02-30 to be refused).
bool IsDay(int y, int m, int d) {
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  platform::DateTimeParts back = platform::DecodeDateTime(platform::EncodeDateTime({y, m, d, 0, 0, 0, 0}));
  return back.day == d && back.month == m;
}

// The day number is the encoded midnight of that day, truncated to an integer; the test expects
// 2023-03-15 to give 45000.
int64_t DayOf(int y, int m, int d) {
  return static_cast<int64_t>(platform::EncodeDateTime({y, m, d, 0, 0, 0, 0}));
}

// Does the reverse of DayOf in the yyyy-mm-dd form that a date input expects; for example, 45000
// gives "2023-03-15".
std::string IsoDay(int64_t day) {
  platform::DateTimeParts p = platform::DecodeDateTime(static_cast<double>(day));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

// A GET form sends only its own fields, so each keep parameter is repeated as a hidden field;
// names and values are escaped because they sit inside attributes.
std::string HiddenInputs(const TKeepParams& keep) {
  std::string html;
  for (const auto& [name, value] : keep)
    html += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
  return html;
}

}  // namespace

// Each other byte becomes %, then its high nibble and then its low nibble in upper-case hex. A
// space becomes %20, not "+", so "a&b c" gives "a%26b%20c".
std::string UrlEncode(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The trailing "&" (or the "?" when keep is empty) lets a caller append "dateid=..." directly. The
// result is not HTML-escaped, so the nav functions escape it before it goes into an href.
std::string PageLink(const std::string& page, const TKeepParams& keep) {
  std::string link = page + "?";
  for (const auto& [name, value] : keep) link += UrlEncode(name) + "=" + UrlEncode(value) + "&";
  return link;
}

// When dateid is present it decides alone, and date is read only when dateid is empty. On any
// failure Day stays today, Valid stays false and Message names the bad input.
TDayChoice ChooseDay(const std::string& dateid, const std::string& isoDate, int64_t today) {
  TDayChoice c;
  c.Day = today;
  if (!dateid.empty()) {
    c.Given = true;
    int32_t n = 0;
    bool number = true;
    // Anything StrToInt throws on counts as not a number, so "abc" and "45000 OR 1=1" are refused.
    try {
      n = StrToInt(dateid);
    } catch (...) {
      number = false;
    }
    // Only days 1 to kLastDay are accepted, so "0" and "99999999" are refused.
    if (number && n >= 1 && n <= kLastDay) {
      c.Valid = true;
      c.Day = n;
    } else {
      c.Message = "\"" + dateid + "\" is not a day number (dateid).";
    }
    return c;
  }
  if (!isoDate.empty()) {
    c.Given = true;
    int y = 0, m = 0, d = 0;
    // The shape must match exactly: ten characters with dashes at 4 and 7. "15.03.2023" fails on
    // the dashes, while "2023-02-30" passes the shape and fails in IsDay.
    if (isoDate.size() == 10 && isoDate[4] == '-' && isoDate[7] == '-' && ReadNumber(isoDate, 0, 4, y) &&
        ReadNumber(isoDate, 5, 2, m) && ReadNumber(isoDate, 8, 2, d) && IsDay(y, m, d)) {
      c.Valid = true;
      c.Day = DayOf(y, m, d);
    } else {
      c.Message = "\"" + isoDate + "\" is not a date (yyyy-mm-dd).";
    }
    return c;
  }
  // Nothing was asked for, so the day is valid but not given, and Day is still today.
  c.Valid = true;
  c.Message = "No day was chosen, so this is today.";
  return c;
}

TMonthChoice ChooseMonth(const std::string& monthid, int64_t today) {
  TMonthChoice c;
  // The choice starts as today's year and month, so a missing or bad monthid falls back to the
  // current month.
  platform::DateTimeParts now = platform::DecodeDateTime(static_cast<double>(today));
  c.Year = now.year;
  c.Month = now.month;
  if (monthid.empty()) {
    c.Valid = true;
    c.Message = "No month was chosen, so this is the current month.";
    return c;
  }
  c.Given = true;
  int y = 0, m = 0;
  // Both "202302" and "2023-02" are accepted. "20230" fails on length, and "2023-1x" fails in
  // ReadNumber.
  bool ok = (monthid.size() == 6 && ReadNumber(monthid, 0, 4, y) && ReadNumber(monthid, 4, 2, m)) ||
            (monthid.size() == 7 && monthid[4] == '-' && ReadNumber(monthid, 0, 4, y) && ReadNumber(monthid, 5, 2, m));
  // Year 0, month 00 and month 13 are refused. There is no check against today here.
  if (ok && y >= 1 && m >= 1 && m <= 12) {
    c.Valid = true;
    c.Year = y;
    c.Month = m;
  } else {
    c.Message = "\"" + monthid + "\" is not a month (monthid, yyyymm).";
  }
  return c;
}

std::string DayNavHtml(const std::string& page, const TKeepParams& keep, int64_t day, int64_t today) {
  const std::string base = PageLink(page, keep);
  std::string html = "<nav class=\"datenav\">";
  // Day 1 has no previous link, because day 0 would be refused by ChooseDay.
  if (day > 1)
    html += "<a href=\"" + HtmlEscape(base + "dateid=" + std::to_string(day - 1)) + "\">&laquo; Previous day</a>";
  // The picker submits "date", which ChooseDay reads when dateid is absent. Its value is capped at
  // kLastDay so IsoDay always gets a day it can decode, and its max is today.
  html += "<form method=\"get\" action=\"" + HtmlEscape(page) + "\">" + HiddenInputs(keep) +
          "<input type=\"date\" name=\"date\" value=\"" + IsoDay(std::min(day, kLastDay)) + "\" max=\"" +
          IsoDay(today) + "\" required><button type=\"submit\">Show day</button></form>";
  // For example, day 45000 with today 45001 links to dateid=45001, but on 45001 itself the link is
  // only a disabled span.
  if (day < today)
    html += "<a href=\"" + HtmlEscape(base + "dateid=" + std::to_string(day + 1)) + "\">Next day &raquo;</a>";
  else
    html += "<span class=\"off\">Next day &raquo;</span>";
  return html + "</nav>\r\n";
}

std::string MonthNavHtml(const std::string& page, const TKeepParams& keep, int year, int month, int64_t today) {
  const std::string base = PageLink(page, keep);
  platform::DateTimeParts now = platform::DecodeDateTime(static_cast<double>(today));
  // The neighbours wrap across years: 2023-03 gives 2023-02 and 2023-04, and 2022-12 gives 2023-01
  // as the next month.
  int py = year, pm = month - 1, ny = year, nm = month + 1;
  if (pm < 1) py--, pm = 12;
  if (nm > 12) ny++, nm = 1;
  char id[32], iso[32], maxIso[32];
  std::string html = "<nav class=\"datenav\">";
  // Before year 1 there is no previous link, matching ChooseMonth, which refuses year 0.
  if (py >= 1) {
    // The links use yyyymm and the picker uses yyyy-mm; ChooseMonth reads both forms.
    std::snprintf(id, sizeof id, "%04d%02d", py, pm);
    html += "<a href=\"" + HtmlEscape(base + "monthid=" + id) + "\">&laquo; Previous month</a>";
  }
  std::snprintf(iso, sizeof iso, "%04d-%02d", year, month);
  std::snprintf(maxIso, sizeof maxIso, "%04d-%02d", now.year, now.month);
  html += "<form method=\"get\" action=\"" + HtmlEscape(page) + "\">" + HiddenInputs(keep) +
          "<input type=\"month\" name=\"monthid\" value=\"" + iso + "\" max=\"" + maxIso +
          "\" required><button type=\"submit\">Show month</button></form>";
  std::snprintf(id, sizeof id, "%04d%02d", ny, nm);
  // Months are compared as year*12+month. With today in March 2023, the page for 2023-03 computes
  // 2023*12+4 for next against 2023*12+3 for now, so it gets a disabled span.
  if (ny * 12 + nm <= now.year * 12 + now.month)
    html += "<a href=\"" + HtmlEscape(base + "monthid=" + id) + "\">Next month &raquo;</a>";
  else
    html += "<span class=\"off\">Next month &raquo;</span>";
  return html + "</nav>\r\n";
}
