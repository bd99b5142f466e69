// Date-time numbers and their locale-aware texts.
#include "platform/DateTime.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// The user's locale as the environment names it, made once; the C locale when the
// environment names none or an unknown one.
locale_t UserLocale() {
  // Made once on first use, with initialisation that is safe across threads; the locale lives for
  // the whole process.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    // An empty or unknown locale name in the environment makes the first call fail; the C locale
    // takes over then.
    if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// tm_isdst is -1 because the fields are wall-clock values of unknown daylight saving.
tm ToTm(const DateTimeParts& p) {
  tm t{};
  t.tm_year = p.year - 1900;
  t.tm_mon = p.month - 1;
  t.tm_mday = p.day;
  t.tm_hour = p.hour;
  t.tm_min = p.minute;
  t.tm_sec = p.second;
  t.tm_isdst = -1;
  // Fill in the weekday and day of the year for the formats that use them.
  tm copy = t;
  // timegm may normalise its argument, hence the copy. The weekday and day of the year of a civil
  // date do not depend on the zone, so working in UTC is enough.
  time_t secs = timegm(&copy);
  tm back{};
  gmtime_r(&secs, &back);
  t.tm_wday = back.tm_wday;
  t.tm_yday = back.tm_yday;
  return t;
}

std::string Strftime(const char* format, const tm& t) {
  char buf[256];
  // strftime_l returns 0 when the text does not fit in 256 bytes, which gives an empty string.
  size_t n = strftime_l(buf, sizeof buf, format, &t, UserLocale());
  return std::string(buf, n);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Shifts the year so it starts in March and a leap day falls at its end. Traced for 1970-01-01:
  // y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // The inverse of DaysFromCivil: z = 0 gives 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

double UnixToLocalDateTime(time_t seconds, uint32_t micros) {
  tm local{};
  localtime_r(&seconds, &local);
  // Adds the zone offset in force at that instant, so the result reads as local wall time.
  double localSeconds = static_cast<double>(seconds) + static_cast<double>(local.tm_gmtoff);
  return kUnixEpochDays + (localSeconds + micros / 1e6) / 86400.0;
}

DateTimeParts DecodeDateTime(double dt) {
  // Work in whole milliseconds so that 0.999999 of a second does not show as :60.
  int64_t ms = static_cast<int64_t>(std::llround(dt * 86400000.0));
  // Floor division, so times before the day boundary keep a non-negative time of day: ms = -1
  // gives day -1 and msOfDay 86399999, which is 23:59:59.999.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t msOfDay = ms - days * 86400000;
  DateTimeParts p{};
  // dt counts days from 1899-12-30; subtracting kUnixEpochDays gives days from 1970-01-01, which
  // CivilFromDays expects.
  CivilFromDays(days - static_cast<int64_t>(kUnixEpochDays), p.year, p.month, p.day);
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  return p;
}

// The inverse of DecodeDateTime; the parts are not range-checked.
double EncodeDateTime(const DateTimeParts& p) {
  double days = static_cast<double>(DaysFromCivil(p.year, static_cast<unsigned>(p.month),
                                                  static_cast<unsigned>(p.day))) + kUnixEpochDays;
  double frac = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) / 86400000.0;
  return days + frac;
}

std::string ShortDateTimeText(double dt) {
  tm t = ToTm(DecodeDateTime(dt));
  return Strftime("%x %H:%M:%S", t);
}

std::string ShortDateText(double dt) {
  tm t = ToTm(DecodeDateTime(dt));
  return Strftime("%x", t);
}

std::string LongDateTimeText(double dt) {
  tm t = ToTm(DecodeDateTime(dt));
  return Strftime("%A, %e %B %Y %X", t);
}

std::string DateTimeCellText(double dt) {
  DateTimeParts p = DecodeDateTime(dt);
  tm t = ToTm(p);
  // Milliseconds are ignored here, so 00:00:00.400 also shows as the date alone.
  if (p.hour == 0 && p.minute == 0 && p.second == 0) return Strftime("%x", t);
  return Strftime("%x %H:%M:%S", t);
}

std::string LongMonthName(int month) {
  if (month < 1 || month > 12) return "";
  tm t{};
  t.tm_mon = month - 1;
  t.tm_mday = 1;
  // Only the month matters to "%B"; the other fields just keep the tm a valid date.
  t.tm_year = 100;
  return Strftime("%B", t);
}

std::string FormatLocaleNumber(double value, int decimals, bool thousands) {
  char buf[128];
  // Formats the magnitude only; the sign is added at the end. With decimals 0 there is no '.', and
  // find's npos keeps the whole string as the integer part.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(value));
  std::string digits(buf);
  std::string intPart = digits.substr(0, digits.find('.'));
  std::string fracPart = decimals > 0 ? digits.substr(digits.find('.') + 1) : "";
  const char* dec = nl_langinfo_l(RADIXCHAR, UserLocale());
  const char* sep = nl_langinfo_l(THOUSEP, UserLocale());
  std::string decimalSep = dec && *dec ? dec : ".";
  // Empty locale strings fall back; the C locale's empty thousands separator therefore groups with
  // ",".
  std::string groupSep = sep && *sep ? sep : ",";
  if (thousands) {
    std::string grouped;
    int count = 0;
    for (auto it = intPart.rbegin(); it != intPart.rend(); ++it) {
      // Puts a separator before every third digit counted from the right: "1234567" becomes
      // "1,234,567".
      if (count && count % 3 == 0) grouped.insert(0, groupSep);
      grouped.insert(grouped.begin(), *it);
      ++count;
    }
    intPart = grouped;
  }
  // A minus sign only when the rounded text is not zero: -0.004 with 2 decimals gives "0.00",
  // while -1234.567 gives "-1,234.57" with grouping on.
  std::string out = (value < 0 && std::fabs(value) >= 0.5 * std::pow(10.0, -decimals)) ? "-" : "";
  out += intPart;
  if (decimals > 0) out += decimalSep + fracPart;
  return out;
}

}  // namespace platform
