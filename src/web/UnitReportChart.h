// Charts for the report pages: a bar or line chart of a query's result drawn on the
// server as inline SVG, so the page needs no script in the browser. Column 0 of the
// result gives the labels along the x axis; every further column is one series of byte
// counts (bars of a row are stacked, lines are drawn one per series). The y axis is
// scaled to B, KiB, MiB, GiB or TiB by the largest value and carries round tick values.
#pragma once

#include <string>
#include <vector>

#include "storage/DbAccess.h"

namespace platform {
class Clock;
}

enum class TChartKind { Bar, Line };

struct TChartOptions {
  TChartKind Kind = TChartKind::Bar;
  std::string Title;
  int Width = 720;
  int Height = 260;
  // When set, every bar (or point) links to this pattern with "%f<k>" filled from its
  // row as a table link is; the columns the pattern names (other than 0) are no series.
  std::string Link;
};

// The SVG element for the data. Throws EConvertError when a series value is a text
// that is no number (nulls count as 0).
std::string RenderChartSvg(const TDbResultSet& data, const TChartOptions& options);

// Runs the query on a connection of its own and draws it; any error gives the report
// error paragraph instead of the chart.
std::string ChartFromQuery(const std::string& connectionString, const std::string& sql,
                           const std::vector<TDbParam>& params, const TChartOptions& options,
                           const platform::Clock& clock);

// The unit for a largest value: divisor and name ("B", "KiB", "MiB", "GiB", "TiB").
struct TByteUnit {
  double Divisor;
  const char* Name;
};
TByteUnit ChooseByteUnit(double largest);
