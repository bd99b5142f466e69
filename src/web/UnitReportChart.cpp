// Server-side SVG charts of query results for the report pages.
#include "web/UnitReportChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/UnitMisc.h"
#include "platform/DateTime.h"
#include "web/UnitReportFunctions.h"

namespace {

const char* const kColors[] = {"#3b6ea5", "#e08a2e", "#59a14f", "#c44e52", "#8172b2", "#937860"};
constexpr size_t kColorCount = sizeof kColors / sizeof kColors[0];
// A value that is no number (infinite or NaN) is drawn as a gap.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
constexpr double kMostBytes = 18446744073709551616.0;  // 2^64

// Coordinates always with a "." whatever the locale, as SVG requires.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// A round step (1, 2 or 5 times a power of ten) that divides top into about five parts.
double NiceStep(double top) {
  double raw = top / 5.0;
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double norm = raw / mag;
  double nice = norm <= 1.0 ? 1.0 : norm <= 2.0 ? 2.0 : norm <= 5.0 ? 5.0 : 10.0;
  return nice * mag;
}

int StepDecimals(double step) { return step >= 1.0 ? 0 : step >= 0.1 ? 1 : 2; }

// Long labels (host names) are cut so that they do not run into their neighbours; the
// cut never splits a UTF-8 sequence.
std::string ShortLabel(const std::string& label) {
  constexpr size_t kMax = 16;
  if (label.size() <= kMax) return label;
  size_t cut = kMax - 1;
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  return label.substr(0, cut) + "\xE2\x80\xA6";  // an ellipsis
}

}  // namespace

TByteUnit ChooseByteUnit(double largest) {
  // Powers of 1024, so labelled with the binary names, as the tables' sizes are.
  static const TByteUnit kUnits[] = {{1.0, "B"},
                                     {1024.0, "KiB"},
                                     {1048576.0, "MiB"},
                                     {1073741824.0, "GiB"},
                                     {1099511627776.0, "TiB"}};
  size_t k = 0;
  while (k + 1 < std::size(kUnits) && largest >= kUnits[k + 1].Divisor) ++k;
  return kUnits[k];
}

namespace {

// The columns a link pattern names ("%f<k>", longest number that exists).
std::vector<bool> LinkColumns(const std::string& pattern, size_t columns) {
  std::vector<bool> named(columns, false);
  for (size_t i = pattern.find("%f"); i != std::string::npos; i = pattern.find("%f", i + 2)) {
    size_t k = 0, best = columns;
    for (size_t d = i + 2; d < pattern.size() && pattern[d] >= '0' && pattern[d] <= '9' && d < i + 8; ++d) {
      k = k * 10 + static_cast<size_t>(pattern[d] - '0');
      if (k < columns && !(d > i + 2 && pattern[i + 2] == '0')) best = k;
    }
    if (best < columns) named[best] = true;
  }
  return named;
}

}  // namespace

std::string RenderChartSvg(const TDbResultSet& data, const TChartOptions& options) {
  // Series are the columns after the first that a link pattern does not name.
  const std::vector<bool> linkOnly = LinkColumns(options.Link, data.Fields.size());
  std::vector<size_t> seriesColumn;
  for (size_t c = 1; c < data.Fields.size(); ++c)
    if (!linkOnly[c]) seriesColumn.push_back(c);
  const size_t series = seriesColumn.size();
  const size_t n = data.Rows.size();

  // Values first, so a bad value fails before any markup is made.
  std::vector<std::string> labels;
  std::vector<std::vector<double>> values(n, std::vector<double>(series, 0.0));
  double largest = 0.0;
  for (size_t r = 0; r < n; ++r) {
    const auto& row = data.Rows[r];
    labels.push_back(data.Fields.empty() ? std::string() : PlainValueText(data.Fields[0], row[0]));
    double stack = 0.0;
    for (size_t s = 0; s < series; ++s) {
      const TDbValue& v = row[seriesColumn[s]];
      double x = std::holds_alternative<std::monostate>(v) ? 0.0 : ValueAsNumber(v);
      if (std::isnan(x) || std::isinf(x)) {
        // No measurement: a gap. Scaling the axis to it would never end.
        values[r][s] = kGap;
        continue;
      }
      // Byte counts: a negative draws as nothing; no counter holds more than 2^64, and
      // keeping below that keeps every stack finite.
      x = std::clamp(x, 0.0, kMostBytes);
      values[r][s] = x;
      stack += x;
      largest = std::max(largest, options.Kind == TChartKind::Bar ? stack : x);
    }
  }

  const TByteUnit unit = ChooseByteUnit(largest);
  const double scaledMax = largest / unit.Divisor;
  const double step = scaledMax > 0.0 ? NiceStep(scaledMax) : 0.25;
  const double top = scaledMax > 0.0 ? std::ceil(scaledMax / step - 1e-9) * step : 1.0;

  const double width = std::max(options.Width, 200);
  const double height = std::max(options.Height, 120);
  const double left = 78, right = 12, topMargin = 34, bottom = 36;
  const double plotW = width - left - right;
  const double plotH = height - topMargin - bottom;
  const double baseY = topMargin + plotH;
  auto yOf = [&](double raw) { return baseY - (raw / unit.Divisor) / top * plotH; };

  std::string svg;
  svg += "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) +
         "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
         "\" role=\"img\" aria-label=\"" + HtmlEscape(options.Title) +
         "\" style=\"max-width: 100%; height: auto\" font-family=\"sans-serif\" font-size=\"11\">\r\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Num(width) + "\" height=\"" + Num(height) +
         "\" fill=\"#ffffff\"/>\r\n";
  svg += "<text x=\"" + Num(left) + "\" y=\"16\" font-size=\"13\" font-weight=\"bold\">" +
         HtmlEscape(options.Title) + "</text>\r\n";

  // Legend, right-aligned on the title line.
  double legendX = width - right;
  for (size_t s = series; s-- > 0;) {
    std::string name = HtmlEscape(data.Fields[seriesColumn[s]].Name);
    double textW = 7.0 * static_cast<double>(data.Fields[seriesColumn[s]].Name.size());
    legendX -= textW;
    svg += "<text x=\"" + Num(legendX) + "\" y=\"16\">" + name + "</text>";
    legendX -= 14;
    svg += "<rect x=\"" + Num(legendX) + "\" y=\"7\" width=\"10\" height=\"10\" fill=\"" +
           kColors[s % kColorCount] + "\"/>\r\n";
    legendX -= 12;
  }

  // Grid lines and y tick labels.
  const int decimals = StepDecimals(step);
  for (int i = 0;; ++i) {
    double v = i * step;
    if (v > top + step * 1e-6) break;
    double y = baseY - v / top * plotH;
    svg += "<line x1=\"" + Num(left) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(left + plotW) +
           "\" y2=\"" + Num(y) + "\" stroke=\"" + (i == 0 ? "#333333" : "#dddddd") + "\"/>";
    svg += "<text x=\"" + Num(left - 6) + "\" y=\"" + Num(y + 4) + "\" text-anchor=\"end\">" +
           HtmlEscape(platform::FormatLocaleNumber(v, decimals, true)) + " " + unit.Name +
           "</text>\r\n";
  }
  svg += "<line x1=\"" + Num(left) + "\" y1=\"" + Num(topMargin) + "\" x2=\"" + Num(left) +
         "\" y2=\"" + Num(baseY) + "\" stroke=\"#333333\"/>\r\n";

  if (n == 0) {
    svg += "<text x=\"" + Num(left + plotW / 2) + "\" y=\"" + Num(topMargin + plotH / 2) +
           "\" text-anchor=\"middle\" fill=\"#777777\">No data</text>\r\n";
    svg += "</svg>\r\n";
    return svg;
  }

  // X labels: as many as fit without overlapping.
  const double slot = plotW / static_cast<double>(n);
  size_t longest = 1;
  for (const auto& l : labels) longest = std::max(longest, l.size());
  const double labelW = 6.5 * static_cast<double>(std::min<size_t>(longest, 16)) + 6;
  const size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil(labelW / slot)));
  for (size_t r = 0; r < n; r += every) {
    double x = left + slot * (static_cast<double>(r) + 0.5);
    svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(baseY + 15) + "\" text-anchor=\"middle\">" +
           HtmlEscape(ShortLabel(labels[r])) + "</text>";
  }
  svg += "\r\n";

  auto tooltip = [&](size_t r, size_t s) {
    return "<title>" + HtmlEscape(labels[r]) + " " + HtmlEscape(data.Fields[seriesColumn[s]].Name) + ": " +
           platform::FormatLocaleNumber(values[r][s] / unit.Divisor, 2, true) + " " + unit.Name +
           "</title>";
  };

  if (options.Kind == TChartKind::Bar) {
    const double barW = std::max(1.0, slot * 0.7);
    for (size_t r = 0; r < n; ++r) {
      double x = left + slot * static_cast<double>(r) + (slot - barW) / 2;
      double stack = 0.0;
      // A linked bar is clickable over its whole slot, so an hour with little traffic
      // (or none) can be opened as well.
      if (!options.Link.empty())
        svg += "<a href=\"" + ExpandLinkPattern(options.Link, data, data.Rows[r]) +
               "\"><rect class=\"hit\" x=\"" + Num(left + slot * static_cast<double>(r)) + "\" y=\"" +
               Num(topMargin) + "\" width=\"" + Num(slot) + "\" height=\"" + Num(plotH + 20) +
               "\" fill=\"transparent\"><title>" + HtmlEscape(labels[r]) + "</title></rect>";
      for (size_t s = 0; s < series; ++s) {
        if (!(values[r][s] > 0.0)) continue;  // nothing, or a gap
        double y0 = yOf(stack);
        stack += values[r][s];
        double y1 = yOf(stack);
        svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y1) + "\" width=\"" + Num(barW) +
               "\" height=\"" + Num(std::max(0.5, y0 - y1)) + "\" fill=\"" + kColors[s % kColorCount] +
               "\">" + tooltip(r, s) + "</rect>";
      }
      if (!options.Link.empty()) svg += "</a>";
      svg += "\r\n";
    }
  } else {
    for (size_t s = 0; s < series; ++s) {
      // One line per run of values; a gap breaks it.
      std::string points;
      auto endLine = [&] {
        if (!points.empty())
          svg += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + std::string(kColors[s % kColorCount]) +
                 "\" points=\"" + points + "\"/>\r\n";
        points.clear();
      };
      for (size_t r = 0; r < n; ++r) {
        if (std::isnan(values[r][s])) {
          endLine();
          continue;
        }
        double x = left + slot * (static_cast<double>(r) + 0.5);
        if (!points.empty()) points += ' ';
        points += Num(x);
        points += ',';
        points += Num(yOf(values[r][s]));
      }
      endLine();
      for (size_t r = 0; r < n; ++r) {
        if (std::isnan(values[r][s])) continue;
        double x = left + slot * (static_cast<double>(r) + 0.5);
        std::string point = "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(yOf(values[r][s])) + "\" r=\"2.5\" fill=\"" +
                            kColors[s % kColorCount] + "\">" + tooltip(r, s) + "</circle>";
        if (!options.Link.empty())
          point = "<a href=\"" + ExpandLinkPattern(options.Link, data, data.Rows[r]) + "\">" + point + "</a>";
        svg += point;
      }
      svg += "\r\n";
    }
  }
  svg += "</svg>\r\n";
  return svg;
}

std::string ChartFromQuery(const std::string& connectionString, const std::string& sql,
                           const std::vector<TDbParam>& params, const TChartOptions& options,
                           const platform::Clock& clock) {
  try {
    TDbConnection connection(connectionString, &clock, /*readOnly=*/true);
    TDbResultSet data = connection.Query(sql, params);
    return RenderChartSvg(data, options);
  } catch (const std::exception& e) {
    return ReportErrorParagraph(e);
  }
}
