// The SQL table renderer: query to HTML table, with MB/KB columns, hidden columns and
// link columns.
#include "web/UnitReportFunctions.h"

#include <cstdlib>
#include <utility>

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// The locale's decimal separator, as the platform's number formatting writes it.
const std::string& DecimalSeparator() {
  static const std::string sep = [] {
    std::string s = platform::FormatLocaleNumber(1.5, 1, false);
    return s.size() >= 3 ? s.substr(1, s.size() - 2) : std::string(".");
  }();
  return sep;
}

std::string UnitText(const TDbValue& value, double divisor, const char* unit) {
  return platform::FormatLocaleNumber(ValueAsNumber(value) / divisor, 2, true) + " " + unit;
}

}  // namespace

std::string ReportErrorParagraph(const std::exception& e) {
  return "<p style=\"background-color: #ffff66; padding: 2px\"><big><b>" +
         ExceptionClassName(e) + " Exception:</b></big><br>" + HtmlEscape(e.what()) + "</p>";
}

std::string PlainValueText(const TDbField& field, const TDbValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "";
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (field.AdoType == adDate) {
    double dt = std::holds_alternative<double>(value) ? std::get<double>(value)
                                                      : static_cast<double>(std::get<int64_t>(value));
    return platform::DateTimeCellText(dt);
  }
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  std::string text = DbValueText(value);
  size_t dot = text.find('.');
  if (dot != std::string::npos && DecimalSeparator() != ".") text.replace(dot, 1, DecimalSeparator());
  return text;
}

double ValueAsNumber(const TDbValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) {
    const char* begin = s->c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    if (!s->empty() && end == begin + s->size()) return d;
    throw EConvertError("Could not convert variant of type (String) '" + *s + "' into type (Double)");
  }
  throw EConvertError("Could not convert variant of type (Null) into type (Double)");
}

std::string ExpandLinkPattern(const std::string& pattern, const TDbResultSet& result,
                              const std::vector<TDbValue>& row) {
  const size_t columns = result.Fields.size();
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern.compare(i, 2, "%f") == 0) {
      size_t digits = i + 2;
      while (digits < pattern.size() && pattern[digits] >= '0' && pattern[digits] <= '9') ++digits;
      // The longest prefix of the digits that names an existing column.
      size_t len = digits - (i + 2);
      bool replaced = false;
      for (; len > 0; --len) {
        std::string number = pattern.substr(i + 2, len);
        if (number.size() > 1 && number[0] == '0') continue;  // "%f05" is no column
        if (number.size() > 9) continue;
        size_t k = std::stoul(number);
        if (k < columns) {
          out += HtmlEscape(PlainValueText(result.Fields[k], row[k]));
          i += 2 + len;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += pattern[i++];
  }
  return out;
}

TSQLTable::TSQLTable(std::string connectionString, std::string sql, const platform::Clock& clock,
                     std::vector<TDbParam> params)
    : connectionString_(std::move(connectionString)),
      sql_(std::move(sql)),
      params_(std::move(params)),
      clock_(clock) {}

void TSQLTable::AddLinkField(int32_t fieldNo, std::string link, bool blankTarget) {
  links_.push_back(TSQLLinkField{fieldNo, std::move(link), blankTarget});
}

bool TSQLTable::IsNumericField(const TDbField& field) {
  switch (field.AdoType) {
    case adSmallInt:
    case adInteger:
    case adDouble:
    case adCurrency:
    case adUnsignedSmallInt:
    case adBigInt:
      return true;
    default:
      return false;
  }
}

std::string TSQLTable::RenderCell(const TDbResultSet& result, const std::vector<TDbValue>& row,
                                  int f) const {
  const bool inSet = f >= 0 && f < 256;
  std::string valueText;
  if (inSet && MBFields.test(static_cast<size_t>(f)))
    valueText = UnitText(row[f], 1048576.0, "MB");
  else if (inSet && KBFields.test(static_cast<size_t>(f)))
    valueText = UnitText(row[f], 1024.0, "KB");
  else
    valueText = PlainValueText(result.Fields[f], row[f]);

  for (const TSQLLinkField& link : links_) {
    if (link.FieldNo != f) continue;
    std::string address = ExpandLinkPattern(link.Link, result, row);
    // A stored path shows as the user typed it; a stray "%" stays visible.
    std::string shown = HtmlEscape(PercentDecode(valueText, TBadPercent::Keep));
    if (link.BlankTarget) return "<a href=\"" + address + "\" target=\"_blank\">" + shown + "</a>";
    return "<a href=\"" + address + "\">" + shown + "</a>";
  }
  return "<nobr>" + HtmlEscape(valueText) + "</nobr>";
}

std::string TSQLTable::Execute() {
  const uint32_t start = clock_.TickCount();
  std::string text;
  try {
    TDbConnection connection(connectionString_, &clock_, /*readOnly=*/true);
    TDbResultSet result = connection.Query(sql_, params_);
    TFieldSet rightAligned = MBFields | KBFields;
    const size_t columns = result.Fields.size();
    auto hidden = [&](size_t i) { return i < 256 && HiddenFields.test(i); };

    std::string lines = "<table class=\"sqltable\">\r\n<tr>";
    lines += kCrLf;
    for (size_t i = 0; i < columns; ++i) {
      if (hidden(i)) continue;
      lines += "<th><nobr>" + HtmlEscape(result.Fields[i].Name) + "</nobr></th>" + kCrLf;
      if (IsNumericField(result.Fields[i]) && i <= 255) rightAligned.set(i);
    }
    lines += std::string("</tr>") + kCrLf;
    if (result.Rows.empty()) {
      lines += std::string("<tr>") + kCrLf;
      lines += "<td colspan=\"" + std::to_string(columns) + "\">Query returned no results.</td>" + kCrLf;
      lines += std::string("</tr>") + kCrLf;
    }
    for (const auto& row : result.Rows) {
      std::string line = "<tr>";
      for (size_t j = 0; j < columns; ++j) {
        if (hidden(j)) continue;
        std::string cell = RenderCell(result, row, static_cast<int>(j));
        if (j < 256 && rightAligned.test(j))
          line += "<td align=\"right\">" + cell + "</td>";
        else
          line += "<td>" + cell + "</td>";
      }
      line += "</tr>";
      lines += line + kCrLf;
    }
    lines += std::string("</table>") + kCrLf;
    lines += "<p><small>Table generated in " + std::to_string(TickAge(clock_, start)) +
             " ms</small></p>" + kCrLf;
    text = std::move(lines);
  } catch (const std::exception& e) {
    text = ReportErrorParagraph(e);
  }
  links_.clear();
  return text;
}
