// Conversions between Unix time, broken-down local time and the date-time numbers the
// system stores: days since 30 December 1899, time of day as the fraction (1 January
// 2000 00:00 is 36526.0). Formatting follows the machine's locale (LANG/LC_TIME,
// LC_NUMERIC) without changing the process-wide C locale, so SQL and number parsing
// elsewhere stay locale-independent.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time number

// Local date-time of a Unix time stamp (seconds and microseconds).
double UnixToLocalDateTime(time_t seconds, uint32_t micros);

// Broken-down fields of a date-time number; milliseconds rounded.
struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};
DateTimeParts DecodeDateTime(double dt);
double EncodeDateTime(const DateTimeParts& parts);

// "ddddd hh:nn:ss": the locale's short date, a blank, 24-hour time with seconds.
std::string ShortDateTimeText(double dt);
// "ddddd": the locale's short date alone (the date part of ShortDateTimeText).
std::string ShortDateText(double dt);
// "dddddd tt": the locale's long date, a blank, the locale's long time.
std::string LongDateTimeText(double dt);
// The locale's short date and 24-hour time, for dates shown in report tables.
std::string DateTimeCellText(double dt);
// Full month name (1..12) in the locale's language; "" outside 1..12.
std::string LongMonthName(int month);
// A number with the given decimals and the locale's decimal separator; with
// thousands = true also the locale's thousands separator ("%1.2n").
std::string FormatLocaleNumber(double value, int decimals, bool thousands);

}  // namespace platform
