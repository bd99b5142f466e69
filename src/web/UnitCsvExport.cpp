// CSV quoting and the requests for table downloads.
#include "web/UnitCsvExport.h"

#include "common/UnitMisc.h"
#include "web/UnitReportPaging.h"

std::string CsvField(const std::string& text) {
  // Text with none of the four special characters comes back unchanged; otherwise the whole field
  // is wrapped in quotes, so a"b gives "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A double quote is written once here and once more by the line below, which is how it gets
    // doubled.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvTextField(const std::string& text) {
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                        text[0] == '\t' || text[0] == '\r'))
    return CsvField("'" + text);
  return CsvField(text);
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += fields[i];
  }
  return line + "\r\n";
}

int RequestedCsvTable(const TWebRequest& request) {
  std::string value;
  // Names are compared without case and the first "csv" parameter wins; when there is none, value
  // stays empty.
  for (const auto& [name, v] : request.Params)
    if (SameText(name, "csv")) {
      value = v;
      break;
    }
  try {
    // Anything StrToInt rejects, and any number that is not above zero, gives 0, which means the
    // HTML page.
    int32_t n = StrToInt(value);
    return n > 0 ? n : 0;
  } catch (...) {
    return 0;
  }
}

std::string CsvFileName(const std::string& path) {
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept;
  // likewise a name with no dot keeps all of it. For example, /reports/day.dws gives day.dws, then
  // day.
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.rfind('.'));
  std::string safe;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      safe += c;
  // A name left with no allowed characters becomes report.csv.
  return (safe.empty() ? std::string("report") : safe) + ".csv";
}

std::string CsvLinkHtml(const std::string& target, int table) {
  const std::string href = TargetWithout(target, {"csv", "page"}) + "csv=" + std::to_string(table);
  return "<p class=\"csv\"><a href=\"" + HtmlEscape(href) + "\" download>Download as CSV</a></p>\r\n";
}
