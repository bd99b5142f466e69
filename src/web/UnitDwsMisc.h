// The script unit UnitDwsMisc: what a report page may call besides plain Lua. The
// request's parameters, name lookups by key, month names, TSQLTable (a userdata class
// over the host TSQLTable), charts, the output functions Send/SendLn and a few date
// routines. The routines that do not need Lua are declared here too so they can be
// used and tested directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/DbAccess.h"
#include "web/UnitReportFunctions.h"
#include "web/WebRequest.h"

struct lua_State;
namespace platform {
class Clock;
}

// Everything one run of a report script works with; reached from every handler through
// the Lua state, so the handlers keep no state of their own.
struct TReportRun {
  const TWebRequest* Request = nullptr;
  // The settings' connection string, read at each use so a changed setting applies to
  // the next query.
  std::function<std::string()> Database;
  const platform::Clock* Clock = nullptr;
  std::string Output;  // what Send, SendLn and the page's text wrote
  uint32_t StartTick = 0;
  uint32_t TimeLimitMs = 30000;  // 0: no limit
  bool TimedOut = false;
  std::string Error;  // the run-time error that stopped the script, if any
  // A CSV download: the number of the table asked for (0: the page itself). Every
  // table's Execute then gives "" and charts draw nothing; the asked table's result
  // goes to Csv.
  int CsvTable = 0;
  int TablesCreated = 0;
  std::optional<std::string> Csv;
};

// Items separated by commas and by characters 1..32, optionally in double quotes; a
// single trailing comma is skipped, an empty item between two commas is an error. Every
// item must be an integer (EConvertError otherwise); numbers outside 0..255 are dropped.
TFieldSet ParseFieldList(const std::string& fields);

// "yyyymm" -> "<locale's month name> yyyy"; EConvertError when characters 5-6 are not
// a number. A month outside 1..12 gives the year alone after a blank.
std::string FormatYearMonth(const std::string& yearMonth);

// The first field of the query's first row as text ("" for null), "Invalid Key" when
// there is no row, the report error paragraph on any error.
std::string QuerySingleValue(const std::string& connectionString, const std::string& sql,
                             const std::vector<TDbParam>& params, const platform::Clock& clock);

// Name lookups by an integer key given as text: "Invalid Key" without a query when the
// text is not a 32-bit integer; the key is bound as a number.
std::string GetUserName(const std::string& connectionString, const std::string& id,
                        const platform::Clock& clock);
std::string GetSiteName(const std::string& connectionString, const std::string& id,
                        const platform::Clock& clock);

// The first parameter of that name (letter case ignored), "" when there is none.
std::string RequestParam(const TWebRequest& request, const std::string& name);

// Registers the unit's globals in L and makes run the state's run (it must outlive L).
// Globals: Send, SendLn, GetParam, GetIntParam, GetSiteName, GetUserName,
// FormatYearMonth, QuerySingleValue, TSQLTable (Create, Execute, setMBFields,
// setKBFields, setHiddenFields, setLinkField, and beyond those setSizeFields,
// setDateFields, setDateTimeFields, setHostFields, setTitleField, CsvLink), Chart,
// Paging, SizeText, HostHtml, DayParam, MonthParam, DayNav, MonthNav, HtmlEscape,
// UrlEncode and the date routines Date, Now,
// DateToStr, DateTimeToStr, EncodeDate, DecodeDate (day numbers as stored).
void RegisterDwsMisc(lua_State* L, TReportRun& run);

// The run registered in L.
TReportRun& CurrentRun(lua_State* L);
