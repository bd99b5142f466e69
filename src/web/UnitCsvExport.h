// Report tables as CSV downloads (RFC 4180): the same page runs with the same
// parameters plus "csv=<n>", and the n-th table the page creates answers with its whole
// result as CSV instead of HTML. Here: the quoting, and what a request for a download
// looks like.
#pragma once

#include <string>
#include <vector>

#include "web/WebRequest.h"

// One field: quoted when it holds a comma, a double quote, CR or LF (quotes doubled),
// else as it is. Bytes pass unchanged, so UTF-8 stays UTF-8.
std::string CsvField(const std::string& text);

// A text taken from the traffic (host names, paths) as a field: a text that a
// spreadsheet would run as a formula (first character "=", "+", "-", "@", tab or CR)
// gets a leading apostrophe, then it is quoted as CsvField does.
std::string CsvTextField(const std::string& text);

// The fields joined by commas and ended by CR LF.
std::string CsvLine(const std::vector<std::string>& fields);

// The table number a request asks for as CSV (the "csv" parameter, 1 for the first
// table of the page), or 0 when it asks for the page.
int RequestedCsvTable(const TWebRequest& request);

// "day.csv" for "/reports/day.dws": the download's file name, only letters, digits,
// "-", "_" and ".".
std::string CsvFileName(const std::string& path);

// The link under a table: the page's own address (the raw target with any "csv" and
// "page" parameters left out) with "csv=<table>" added. HTML, escaped.
std::string CsvLinkHtml(const std::string& target, int table);
