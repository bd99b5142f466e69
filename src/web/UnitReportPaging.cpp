// Paging of long report lists.
#include "web/UnitReportPaging.h"

#include <algorithm>

#include "common/UnitMisc.h"
#include "platform/DateTime.h"

// A negative total counts as 0 and perPage below 1 counts as 1, and Pages is the ceiling of
// Total/Limit but at least 1. For example, 1234 rows at 200 give (1234+199)/200 = 7 pages, and a
// request for "9" becomes page 7 at Offset 1200.
TPaging MakePaging(int64_t total, int64_t perPage, const std::string& requested) {
  TPaging p;
  p.Total = std::max<int64_t>(total, 0);
  p.Limit = std::max<int64_t>(perPage, 1);
  p.Pages = std::max<int64_t>(1, (p.Total + p.Limit - 1) / p.Limit);
  int64_t page = 1;
  // If StrToInt throws, page 1 is used.
  try {
    page = StrToInt(requested);
  } catch (...) {
    page = 1;
  }
  // Page "0" or a negative page becomes 1, and a page past the end becomes Pages; with no rows the
  // result is page 1 at offset 0.
  p.Page = std::clamp<int64_t>(page, 1, p.Pages);
  p.Offset = (p.Page - 1) * p.Limit;
  return p;
}

std::string TargetWithout(const std::string& target, std::initializer_list<const char*> names) {
  const size_t q = target.find('?');
  std::string out = target.substr(0, q) + "?";
  // A target without a query comes back as the target plus "?".
  if (q == std::string::npos) return out;
  const std::string query = target.substr(q + 1);
  size_t start = 0;
  // The test uses <= so that the piece after the last "&" is read too. The empty pieces that "&&"
  // or a trailing "&" leave are skipped.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Only the name is decoded for the comparison, so "pa%67e" or a "+" in a name still matches,
    // while a kept piece keeps its raw text.
    std::string name = piece.substr(0, piece.find('='));
    for (char& c : name)
      if (c == '+') c = ' ';
    name = PercentDecode(name, TBadPercent::Drop);
    bool drop = false;
    for (const char* n : names) drop = drop || SameText(name, n);
    if (!drop) out += piece + "&";
  }
  return out;
}

std::string PagerHtml(const TPaging& p, const std::string& target) {
  // With no rows there is no pager at all.
  if (p.Total == 0) return "";
  // The last page may be short: on page 7 of the example, last is min(1400, 1234) = 1234.
  const int64_t last = std::min(p.Offset + p.Limit, p.Total);
  std::string html = "<p class=\"pager\">Rows " + platform::FormatLocaleNumber(static_cast<double>(p.Offset + 1), 0, true) +
                     "&ndash;" + platform::FormatLocaleNumber(static_cast<double>(last), 0, true) + " of " +
                     platform::FormatLocaleNumber(static_cast<double>(p.Total), 0, true);
  if (p.Pages > 1) {
    // Dropping "page" and "csv" means a link never carries an old page number or a csv parameter.
    // Escaping the base turns its "&" into &amp; for the href.
    const std::string base = HtmlEscape(TargetWithout(target, {"page", "csv"}));
    auto link = [&](int64_t page, const char* text, bool enabled) {
      // First and Previous are disabled on page 1, and Next and Last are disabled on the last
      // page, so they show as text, not links.
      if (!enabled) return std::string(" | <span class=\"off\">") + text + "</span>";
      return " | <a href=\"" + base + "page=" + std::to_string(page) + "\">" + text + "</a>";
    };
    html += " &mdash; page " + std::to_string(p.Page) + " of " + std::to_string(p.Pages);
    html += link(1, "&laquo; First", p.Page > 1);
    html += link(p.Page - 1, "&lsaquo; Previous", p.Page > 1);
    html += link(p.Page + 1, "Next &rsaquo;", p.Page < p.Pages);
    html += link(p.Pages, "Last &raquo;", p.Page < p.Pages);
  }
  return html + "</p>\r\n";
}
