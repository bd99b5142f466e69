// Navigation of the report pages: reading the day or month a page is asked for (with a
// clear word when it is missing or bad), and the previous / picker / next bar that
// every day and month page shows, which never leads past today.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TDayChoice {
  bool Valid = false;  // false: Message says what was wrong, Day is today
  bool Given = false;  // false: no day was asked for, Day is today and Message says so
  int64_t Day = 0;     // day number
  std::string Message; // plain text; empty for a valid day that was given
};

// The day of "dateid" (a day number) or, when that is absent, of "date" (yyyy-mm-dd, as
// a date input sends it). today is the current day number.
TDayChoice ChooseDay(const std::string& dateid, const std::string& isoDate, int64_t today);

struct TMonthChoice {
  bool Valid = false;
  bool Given = false;
  int Year = 0, Month = 0;
  std::string Message;
};

// The month of "monthid": yyyymm, or yyyy-mm as a month input sends it.
TMonthChoice ChooseMonth(const std::string& monthid, int64_t today);

using TKeepParams = std::vector<std::pair<std::string, std::string>>;

// "« Previous day | [date picker] | Next day »" for page (an absolute path such as
// /reports/day.dws) with the keep parameters carried on every link and in the picker's
// form. A day at or after today has no next link. HTML, escaped.
std::string DayNavHtml(const std::string& page, const TKeepParams& keep, int64_t day, int64_t today);
// The same for months, with a month picker.
std::string MonthNavHtml(const std::string& page, const TKeepParams& keep, int year, int month, int64_t today);

// "page?k1=v1&k2=v2&" with the values URL-encoded (not HTML-escaped).
std::string PageLink(const std::string& page, const TKeepParams& keep);
// Every byte but letters, digits and "-_.~" as %XY.
std::string UrlEncode(const std::string& text);
