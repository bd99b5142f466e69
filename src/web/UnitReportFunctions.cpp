// The SQL table renderer: query to HTML table, with MB/KB columns, hidden columns and
// link columns.
#include "web/UnitReportFunctions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "web/UnitCsvExport.h"
#include "web/UnitReportFormat.h"

namespace {

// Every line of the HTML table ends in CR LF, as the header file promises for Execute.
constexpr const char* kCrLf = "\r\n";

// The locale's decimal separator, as the platform's number formatting writes it.
const std::string& DecimalSeparator() {
  // Formats 1.5 with one decimal and keeps whatever stands between the first and last characters,
  // so "1,5" gives ","; text shorter than three characters falls back to ".", and the static is
  // built only once.
  static const std::string sep = [] {
    std::string s = platform::FormatLocaleNumber(1.5, 1, false);
    return s.size() >= 3 ? s.substr(1, s.size() - 2) : std::string(".");
  }();
  return sep;
}

// A number as the sorting script and CSV read it: integers without a fraction, always
// with a "." whatever the locale.
std::string NumberKey(double v) {
  char buf[40];
  // Whole numbers below 9e15 lie within the range where a double holds every integer exactly, so
  // they print with no fraction or exponent (1572864 stays "1572864"); any other value uses 17
  // significant digits, enough to read the same double back.
  if (std::fabs(v) < 9e15 && v == std::floor(v))
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string UnitText(const TDbValue& value, double divisor, const char* unit) {
  // The value is divided by the unit and shown with two decimals and thousands separators, so
  // 1073741824 / 1048576 gives "1,024.00 MB"; a null or a text that is no number throws, and
  // Execute then shows the error paragraph instead of the table.
  return platform::FormatLocaleNumber(ValueAsNumber(value) / divisor, 2, true) + " " + unit;
}

}  // namespace

std::string ReportErrorParagraph(const std::exception& e) {
  // The class name heads the paragraph, for example "EConvertError Exception:", and the message is
  // escaped after it.
  return "<p style=\"background-color: #ffff66; padding: 2px\"><big><b>" +
         ExceptionClassName(e) + " Exception:</b></big><br>" + HtmlEscape(e.what()) + "</p>";
}

std::string PlainValueText(const TDbField& field, const TDbValue& value) {
  // The checks run in order: a null is empty, a text is returned as it is (even in a date column),
  // a date column turns an integer or real into date-time text, then plain integers, then reals.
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
  // Only the first "." is replaced by the locale's separator, and only when that separator differs
  // from ".".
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
    // The whole text must parse, so an empty text or one with trailing characters throws; the
    // numeric text '1572864' converts.
    if (!s->empty() && end == begin + s->size()) return d;
    throw EConvertError("Could not convert variant of type (String) '" + *s + "' into type (Double)");
  }
  // Any value that is neither a number nor a text ends here, a null included.
  throw EConvertError("Could not convert variant of type (Null) into type (Double)");
}

std::string ExpandLinkPattern(const std::string& pattern, const TDbResultSet& result,
                              const std::vector<TDbValue>& row) {
  const size_t columns = result.Fields.size();
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    // At "%f" all following digits are collected and the longest prefix naming an existing column
    // wins; with 12 columns, "%f12" falls back to column 1 and leaves "2" as literal text.
    if (pattern.compare(i, 2, "%f") == 0) {
      size_t digits = i + 2;
      while (digits < pattern.size() && pattern[digits] >= '0' && pattern[digits] <= '9') ++digits;
      // The longest prefix of the digits that names an existing column.
      size_t len = digits - (i + 2);
      bool replaced = false;
      for (; len > 0; --len) {
        std::string number = pattern.substr(i + 2, len);
        // A number with a leading zero is skipped, so "%f05" is read as column 0 followed by a
        // literal "5".
        if (number.size() > 1 && number[0] == '0') continue;  // "%f05" is no column
        // Skipping more than nine digits keeps the number well inside the range of stoul.
        if (number.size() > 9) continue;
        size_t k = std::stoul(number);
        if (k < columns) {
          // The value is HTML-escaped but not URL-encoded, and it is appended to the output
          // instead of the input, so text that looks like "%f1" is never expanded again.
          out += HtmlEscape(PlainValueText(result.Fields[k], row[k]));
          i += 2 + len;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    // When no prefix names a column the "%" is copied and scanning goes on at the "f", so "%f"
    // with no digits stays literal.
    out += pattern[i++];
  }
  return out;
}

// Only a reference to the clock is kept, so the clock must outlive the table.
TSQLTable::TSQLTable(std::string connectionString, std::string sql, const platform::Clock& clock,
                     std::vector<TDbParam> params)
    : connectionString_(std::move(connectionString)),
      sql_(std::move(sql)),
      params_(std::move(params)),
      clock_(clock) {}

// Only the first title whose FieldNo matches is used when a cell is rendered, so a later one for
// the same column does nothing.
void TSQLTable::AddTitleField(int32_t fieldNo, std::string pattern) {
  titles_.push_back(TSQLTitleField{fieldNo, std::move(pattern)});
}

// Execute and ExecuteCsv empty this list, so a definition applies to a single run.
void TSQLTable::AddLinkField(int32_t fieldNo, std::string link, bool blankTarget) {
  links_.push_back(TSQLLinkField{fieldNo, std::move(link), blankTarget});
}

// Execute right-aligns columns of these types; date and text columns stay left-aligned unless a
// set names them.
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
  // A column outside 0..255 is in no set and always renders as plain text.
  const bool inSet = f >= 0 && f < 256;
  auto in = [&](const TFieldSet& set) { return inSet && set.test(static_cast<size_t>(f)); };
  const bool isNull = std::holds_alternative<std::monostate>(row[f]);
  std::string valueText;
  std::string titleHtml;  // escaped
  std::string sortKey;    // a number the site's sorting script reads instead of the text
  // MB and KB cells do not check for null, so a null throws there, while a null size or date falls
  // through to plain text, which is empty.
  if (in(MBFields)) {
    valueText = UnitText(row[f], 1048576.0, "MB");
  } else if (in(KBFields)) {
    valueText = UnitText(row[f], 1024.0, "KB");
  } else if (in(SizeFields) && !isNull) {
    const double bytes = ValueAsNumber(row[f]);
    valueText = ScaledSizeText(bytes);
    titleHtml = HtmlEscape(ExactSizeText(bytes));
    sortKey = NumberKey(bytes);
  } else if ((in(DateFields) || in(DateTimeFields)) && !isNull) {
    const double dt = ValueAsNumber(row[f]);
    // A column in both date sets shows the date alone.
    valueText = in(DateFields) ? ReportDateText(dt) : ReportDateTimeText(dt);
    sortKey = NumberKey(dt);
  } else {
    valueText = PlainValueText(result.Fields[f], row[f]);
  }
  for (const TSQLTitleField& title : titles_) {
    if (title.FieldNo != f) continue;
    // A title pattern replaces the exact-size title that a size column would otherwise carry.
    titleHtml = ExpandLinkPattern(title.Pattern, result, row);
    break;
  }
  const bool host = in(HostFields);
  auto shownHtml = [&](const std::string& text) {
    std::string html = host ? HostNameHtml(text) : HtmlEscape(text);
    // A cell with neither a title nor a sort key gets no wrapping span.
    if (titleHtml.empty() && sortKey.empty()) return html;
    std::string span = "<span";
    if (!titleHtml.empty()) span += " title=\"" + titleHtml + "\"";
    if (!sortKey.empty()) span += " data-v=\"" + sortKey + "\"";
    return span + ">" + html + "</span>";
  };

  for (const TSQLLinkField& link : links_) {
    if (link.FieldNo != f) continue;
    std::string address = ExpandLinkPattern(link.Link, result, row);
    // A stored path shows as the user typed it; a stray "%" stays visible.
    std::string shown = shownHtml(PercentDecode(valueText, TBadPercent::Keep));
    // The address is the expanded pattern, already escaped by ExpandLinkPattern, so it is not
    // escaped again.
    if (link.BlankTarget) return "<a href=\"" + address + "\" target=\"_blank\">" + shown + "</a>";
    return "<a href=\"" + address + "\">" + shown + "</a>";
  }
  // A host name is left free to wrap at its break opportunities.
  if (host) return shownHtml(valueText);
  // All other cells are kept on one line.
  return "<nobr>" + shownHtml(valueText) + "</nobr>";
}

std::string TSQLTable::ExecuteCsv() {
  // The connection is opened read-only, so a statement that writes fails.
  TDbConnection connection(connectionString_, &clock_, /*readOnly=*/true);
  TDbResultSet result = connection.Query(sql_, params_);
  // The definitions are dropped as soon as the query has returned; CSV output never uses them.
  links_.clear();
  titles_.clear();
  const size_t columns = result.Fields.size();
  auto in = [&](const TFieldSet& set, size_t i) { return i < 256 && set.test(i); };
  std::vector<std::string> fields;
  for (size_t i = 0; i < columns; ++i)
    if (!in(HiddenFields, i)) fields.push_back(CsvTextField(result.Fields[i].Name));
  std::string csv = CsvLine(fields);
  for (const auto& row : result.Rows) {
    fields.clear();
    for (size_t j = 0; j < columns; ++j) {
      if (in(HiddenFields, j)) continue;
      const TDbValue& v = row[j];
      const TDbField& field = result.Fields[j];
      if (std::holds_alternative<std::monostate>(v)) {
        fields.emplace_back();
      } else if (in(MBFields, j) || in(KBFields, j) || in(SizeFields, j)) {
        // MB, KB and size columns all give the raw byte count, not a count divided into MB or KB.
        fields.push_back(NumberKey(ValueAsNumber(v)));
      } else if (in(DateFields, j)) {
        fields.push_back(IsoDateText(ValueAsNumber(v)));
      } else if (in(DateTimeFields, j) || field.AdoType == adDate) {
        fields.push_back(IsoDateTimeText(ValueAsNumber(v)));
      } else if (std::holds_alternative<std::string>(v)) {
        fields.push_back(CsvTextField(std::get<std::string>(v)));
      } else {
        fields.push_back(DbValueText(v));
      }
    }
    csv += CsvLine(fields);
  }
  return csv;
}

std::string TSQLTable::Execute() {
  // The start tick is taken before connecting, so the time shown includes the connection and the
  // query.
  const uint32_t start = clock_.TickCount();
  std::string text;
  try {
    TDbConnection connection(connectionString_, &clock_, /*readOnly=*/true);
    TDbResultSet result = connection.Query(sql_, params_);
    // Starts from the MB and KB sets; the header pass below adds shown columns that have a numeric
    // type or are size columns.
    TFieldSet rightAligned = MBFields | KBFields;
    const size_t columns = result.Fields.size();
    auto hidden = [&](size_t i) { return i < 256 && HiddenFields.test(i); };

    std::string lines = "<table class=\"sqltable\">\r\n<tr>";
    lines += kCrLf;
    for (size_t i = 0; i < columns; ++i) {
      if (hidden(i)) continue;
      lines += "<th><nobr>" + HtmlEscape(result.Fields[i].Name) + "</nobr></th>" + kCrLf;
      if (IsNumericField(result.Fields[i]) && i <= 255) rightAligned.set(i);
    if (i <= 255 && SizeFields.test(i)) rightAligned.set(i);
    }
    lines += std::string("</tr>") + kCrLf;
    if (result.Rows.empty()) {
      lines += std::string("<tr>") + kCrLf;
      // The colspan counts all result columns, hidden ones too, so three columns with one hidden
      // give colspan 3.
      lines += "<td colspan=\"" + std::to_string(columns) + "\">Query returned no results.</td>" + kCrLf;
      lines += std::string("</tr>") + kCrLf;
    }
    for (const auto& row : result.Rows) {
      std::string line = "<tr>";
      for (size_t j = 0; j < columns; ++j) {
        if (hidden(j)) continue;
        // A conversion error thrown here discards everything built so far, and the catch below
        // leaves only the error paragraph.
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
    // With a manual clock that does not advance this reads "0 ms".
    lines += "<p><small>Table generated in " + std::to_string(TickAge(clock_, start)) +
             " ms</small></p>" + kCrLf;
    text = std::move(lines);
  } catch (const std::exception& e) {
    // A connection failure, a query failure and a cell conversion error all end the same way.
    text = ReportErrorParagraph(e);
  }
  // The lists are emptied on success and on failure, while the field sets stay for the next call.
  links_.clear();
  titles_.clear();
  return text;
}
