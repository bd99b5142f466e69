// Paging of long report lists: which rows a page shows and the links to the other
// pages, built from the request's own address so every other filter stays as it was.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

struct TPaging {
  int64_t Page = 1;     // 1-based, within 1..Pages
  int64_t Pages = 1;    // at least 1, also for no rows
  int64_t Offset = 0;   // first row of the page (0-based)
  int64_t Limit = 0;    // rows on a full page
  int64_t Total = 0;
};

// The page that "requested" names (a bad or missing number is page 1, a number beyond
// the last page is the last page) of total rows in pages of perPage (at least 1).
TPaging MakePaging(int64_t total, int64_t perPage, const std::string& requested);

// The raw target with the named parameters left out (names compared without regard to
// case after decoding); the other parameters keep their raw text and order. Ends with
// "?" or "&" so a parameter can be appended directly.
std::string TargetWithout(const std::string& target, std::initializer_list<const char*> names);

// "Rows 201–400 of 1,234" and links to the first, previous, next and last page (none
// when there is one page). HTML, escaped; empty when total is 0.
std::string PagerHtml(const TPaging& paging, const std::string& target);
