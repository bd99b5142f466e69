// Cell texts of the report tables' scaled-size, date, date-time and host formats.
#include "web/UnitReportFormat.h"

#include <cmath>
#include <cstdio>

#include "common/UnitMisc.h"
#include "platform/DateTime.h"

// Divides the magnitude by 1024 until it is below 1024 or the unit is PiB, so 1572864 becomes 1536
// and then 1.5 in MiB; the sign is added back only at the end.
std::string ScaledSizeText(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  const double magnitude = std::fabs(bytes);
  size_t unit = 0;
  double scaled = magnitude;
  while (unit + 1 < std::size(kUnits) && scaled >= 1024.0) {
    scaled /= 1024.0;
    ++unit;
  }
  int decimals = 0;
  if (unit > 0) {
    // The precision goes by the value as it will be shown, so 9.999 reads "10.0", not
    // "10.00", and a value that rounds to 1024 reads as one of the next unit.
    auto roundedTo = [&](int d) { return std::round(scaled * std::pow(10.0, d)) / std::pow(10.0, d); };
    // Picks two decimals below 10, one below 100 and none above, judged on the rounded value; for
    // 10239 bytes the scaled value is 9.999, which rounds to 10.00, so one decimal is chosen and
    // the text is "10.0 KiB".
    decimals = roundedTo(2) < 10.0 ? 2 : roundedTo(1) < 100.0 ? 1 : 0;
    // For 1048575 bytes the scaled value is 1023.999, which rounds to 1024, so it moves up to MiB
    // and shows as "1.00 MiB"; at PiB there is no larger unit and the value stays.
    if (roundedTo(0) >= 1024.0 && unit + 1 < std::size(kUnits)) {
      scaled /= 1024.0;
      ++unit;
      decimals = 2;
    }
  }
  std::string text = platform::FormatLocaleNumber(scaled, decimals, false) + " " + kUnits[unit];
  // A small negative value such as -0.3 formats as "0 B" and is left without a sign, so "-0 B"
  // never appears.
  return bytes < 0 && text != "0 B" ? "-" + text : text;
}

std::string ExactSizeText(double bytes) {
  // The singular form is used only for exactly 1 or -1.
  return platform::FormatLocaleNumber(bytes, 0, true) + (std::fabs(bytes) == 1.0 ? " byte" : " bytes");
}

// The floor drops the fraction, which is the time of day, so 45000.5 shows the same date as 45000.
std::string ReportDateText(double dt) { return platform::ShortDateText(std::floor(dt)); }

std::string ReportDateTimeText(double dt) { return platform::ShortDateTimeText(dt); }

std::string IsoDateText(double dt) {
  platform::DateTimeParts p = platform::DecodeDateTime(std::floor(dt));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

std::string IsoDateTimeText(double dt) {
  platform::DateTimeParts p = platform::DecodeDateTime(dt);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buf;
}

std::string HostNameHtml(const std::string& host) {
  std::string html = "<span class=\"host\">";
  size_t start = 0;
  while (start < host.size()) {
    // Each piece runs up to and including the next "." or ":"; "2001:db8::1" splits into "2001:",
    // "db8:", ":" and "1".
    size_t end = host.find_first_of(".:", start);
    end = end == std::string::npos ? host.size() : end + 1;
    html += "<span>" + HtmlEscape(host.substr(start, end - start)) + "</span>";
    // No break opportunity is added after the last piece, and an empty host gives only the outer
    // span.
    if (end < host.size()) html += "<wbr>";
    start = end;
  }
  return html + "</span>";
}
