// Cell texts of the report tables' newer formats: byte counts scaled per cell in binary
// units, one date and one date-time text (the locale's, as the log writes them), and
// host names that may break only after their dots (or an IPv6 address's colons).
// Pure functions; the renderer escapes nothing twice, so each says what it returns.
#pragma once

#include <cstdint>
#include <string>

// "512 B", "1.50 KiB", "12.3 MiB", "120 GiB", "2.00 TiB": the largest binary unit not
// above the value, about three significant digits, the locale's decimal separator.
// Negative values keep their sign. Plain text.
std::string ScaledSizeText(double bytes);

// "1,572,864 bytes": the exact count with the locale's thousands separator. Plain text.
std::string ExactSizeText(double bytes);

// The locale's short date ("%x") of a day number, and the same with the 24-hour time
// ("%x %H:%M:%S"), the forms the event log uses. Plain text.
std::string ReportDateText(double dt);
std::string ReportDateTimeText(double dt);

// ISO 8601 forms for downloads ("2023-03-15", "2023-03-15 13:04:05").
std::string IsoDateText(double dt);
std::string IsoDateTimeText(double dt);

// HTML for a host name or address that wraps only between its parts: every piece up to
// and including a "." or ":" is kept whole, with a break opportunity (<wbr>) after it.
// The text is escaped here.
std::string HostNameHtml(const std::string& host);
