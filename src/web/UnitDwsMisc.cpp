// UnitDwsMisc for Lua: the report scripts' functions and the TSQLTable userdata class.
//
// Lua reports errors with longjmp, which skips C++ destructors. Every C function here
// therefore checks its Lua arguments before it makes any C++ object, and every C++
// exception is caught by Guard and turned into a Lua error only after the body's
// objects are gone.
#include "web/UnitDwsMisc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "web/UnitCsvExport.h"
#include "web/UnitReportChart.h"
#include "web/UnitReportFormat.h"
#include "web/UnitReportNav.h"
#include "web/UnitReportPaging.h"

namespace {

const char kRunKey = 0;  // its address keys the run in the registry
constexpr const char* kTableClass = "TSQLTable";

using Body = int (*)(lua_State*);

template <Body F>
int Guard(lua_State* L) {
  char message[1024];
  try {
    return F(L);
  } catch (const std::exception& e) {
    std::snprintf(message, sizeof message, "%s", ExceptionText(e).c_str());
  } catch (...) {
    std::snprintf(message, sizeof message, "unknown error");
  }
  return luaL_error(L, "%s", message);
}

std::string Text(const char* s, size_t n) { return std::string(s, n); }

bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

// Bind parameters from a Lua table {name = value}; checked before anything is made.
void CheckParamTable(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return;
  luaL_checktype(L, index, LUA_TTABLE);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) luaL_argerror(L, index, "parameter names must be texts");
    int t = lua_type(L, -1);
    if (t != LUA_TNUMBER && t != LUA_TSTRING && t != LUA_TBOOLEAN)
      luaL_argerror(L, index, "parameter values must be numbers, texts or booleans");
    lua_pop(L, 1);
  }
}

std::vector<TDbParam> ReadParamTable(lua_State* L, int index) {
  std::vector<TDbParam> params;
  if (lua_isnoneornil(L, index)) return params;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    size_t n = 0;
    const char* name = lua_tolstring(L, -2, &n);
    TDbParam p;
    p.Name = Text(name, n);
    if (!p.Name.empty() && p.Name[0] == ':') p.Name.erase(0, 1);
    if (lua_type(L, -1) == LUA_TBOOLEAN) {
      p.Value = static_cast<int64_t>(lua_toboolean(L, -1));
    } else if (lua_type(L, -1) == LUA_TNUMBER) {
      if (lua_isinteger(L, -1))
        p.Value = static_cast<int64_t>(lua_tointeger(L, -1));
      else
        p.Value = static_cast<double>(lua_tonumber(L, -1));
    } else {
      size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      p.Value = Text(s, len);
    }
    params.push_back(std::move(p));
    lua_pop(L, 1);
  }
  return params;
}

// A key argument as the text the script meant: integers without a fraction part.
const char* KeyArg(lua_State* L, int index, size_t* len) {
  if (lua_type(L, index) == LUA_TNUMBER && !lua_isinteger(L, index)) {
    lua_Number d = lua_tonumber(L, index);
    if (std::floor(d) == d && std::fabs(d) < 1e15) {
      lua_pushinteger(L, static_cast<lua_Integer>(d));
      lua_replace(L, index);
    }
  }
  return luaL_checklstring(L, index, len);
}

TSQLTable& CheckTable(lua_State* L) {
  auto** ud = static_cast<TSQLTable**>(luaL_checkudata(L, 1, kTableClass));
  if (*ud == nullptr) luaL_error(L, "TSQLTable object is not created");
  return **ud;
}

// --- output -----------------------------------------------------------------------

void AppendArg(lua_State* L, TReportRun& run) {
  if (lua_isnoneornil(L, 1)) return;
  size_t n = 0;
  const char* s = luaL_tolstring(L, 1, &n);
  run.Output.append(s, n);
}

int Send(lua_State* L) {
  TReportRun& run = CurrentRun(L);
  AppendArg(L, run);
  return 0;
}

int SendLn(lua_State* L) {
  TReportRun& run = CurrentRun(L);
  AppendArg(L, run);
  run.Output += "\r\n";
  return 0;
}

// --- request ----------------------------------------------------------------------

int GetParamFn(lua_State* L) {
  size_t n = 0;
  const char* name = luaL_checklstring(L, 1, &n);
  TReportRun& run = CurrentRun(L);
  std::string value = run.Request ? RequestParam(*run.Request, Text(name, n)) : std::string();
  lua_pushlstring(L, value.data(), value.size());
  return 1;
}

// GetIntParam(name [, default]): the parameter as an integer, or default (nil) when it
// is missing or not a 32-bit integer. Lets pages put parameters into SQL only as numbers.
int GetIntParamFn(lua_State* L) {
  size_t n = 0;
  const char* name = luaL_checklstring(L, 1, &n);
  TReportRun& run = CurrentRun(L);
  bool ok = false;
  int32_t number = 0;
  {
    std::string value = run.Request ? RequestParam(*run.Request, Text(name, n)) : std::string();
    try {
      number = StrToInt(value);
      ok = true;
    } catch (const EConvertError&) {
    }
  }
  if (ok) {
    lua_pushinteger(L, number);
  } else {
    lua_settop(L, 2);  // the default, nil when absent
  }
  return 1;
}

// --- lookups ----------------------------------------------------------------------

template <std::string (*Lookup)(const std::string&, const std::string&, const platform::Clock&)>
int LookupFn(lua_State* L) {
  size_t n = 0;
  const char* id = KeyArg(L, 1, &n);
  TReportRun& run = CurrentRun(L);
  std::string result = Lookup(run.Database(), Text(id, n), *run.Clock);
  lua_pushlstring(L, result.data(), result.size());
  return 1;
}

int FormatYearMonthFn(lua_State* L) {
  size_t n = 0;
  const char* ym = luaL_checklstring(L, 1, &n);
  std::string result = FormatYearMonth(Text(ym, n));
  lua_pushlstring(L, result.data(), result.size());
  return 1;
}

int QuerySingleValueFn(lua_State* L) {
  size_t n = 0;
  const char* sql = luaL_checklstring(L, 1, &n);
  CheckParamTable(L, 2);
  TReportRun& run = CurrentRun(L);
  std::string result = QuerySingleValue(run.Database(), Text(sql, n), ReadParamTable(L, 2), *run.Clock);
  lua_pushlstring(L, result.data(), result.size());
  return 1;
}

// Chart(sql, kind, title [, params [, link]]): kind "bar" or "line"; link a pattern
// whose "%f<k>" name columns of the row a bar or point links to.
int ChartFn(lua_State* L) {
  size_t sqlLen = 0, kindLen = 0, titleLen = 0;
  const char* sql = luaL_checklstring(L, 1, &sqlLen);
  const char* kind = luaL_optlstring(L, 2, "bar", &kindLen);
  const char* title = luaL_optlstring(L, 3, "", &titleLen);
  CheckParamTable(L, 4);
  luaL_optstring(L, 5, "");
  TReportRun& run = CurrentRun(L);
  TChartOptions options;
  std::string kindText = LowerCase(Text(kind, kindLen));
  if (kindText == "line")
    options.Kind = TChartKind::Line;
  else if (kindText == "bar")
    options.Kind = TChartKind::Bar;
  else
    throw EScriptError("Chart kind must be 'bar' or 'line', not '" + kindText + "'");
  options.Title = Text(title, titleLen);
  if (lua_type(L, 5) == LUA_TSTRING) options.Link = lua_tostring(L, 5);
  if (run.CsvTable > 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  std::string svg = ChartFromQuery(run.Database(), Text(sql, sqlLen), ReadParamTable(L, 4), options, *run.Clock);
  lua_pushlstring(L, svg.data(), svg.size());
  return 1;
}

// --- dates ------------------------------------------------------------------------

int DateFn(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(std::floor(CurrentRun(L).Clock->Now())));
  return 1;
}

int NowFn(lua_State* L) {
  lua_pushnumber(L, CurrentRun(L).Clock->Now());
  return 1;
}

int DateToStrFn(lua_State* L) {
  double dt = static_cast<double>(luaL_checknumber(L, 1));
  luaL_argcheck(L, std::isfinite(dt) && std::fabs(dt) < 2958466.0, 1, "date out of range");
  std::string text = platform::DateTimeCellText(std::floor(dt));
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int DateTimeToStrFn(lua_State* L) {
  double dt = static_cast<double>(luaL_checknumber(L, 1));
  luaL_argcheck(L, std::isfinite(dt) && std::fabs(dt) < 2958466.0, 1, "date out of range");
  std::string text = platform::ShortDateTimeText(dt);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// EncodeDate(year, month, day): the day number of that date; an invalid date stops the
// script.
int EncodeDateFn(lua_State* L) {
  lua_Integer y = luaL_checkinteger(L, 1), m = luaL_checkinteger(L, 2), d = luaL_checkinteger(L, 3);
  luaL_argcheck(L, y >= 1 && y <= 9999, 1, "year out of range");
  luaL_argcheck(L, m >= 1 && m <= 12, 2, "month out of range");
  platform::DateTimeParts parts{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), 0, 0, 0, 0};
  double dt = platform::EncodeDateTime(parts);
  platform::DateTimeParts back = platform::DecodeDateTime(dt);
  luaL_argcheck(L, d >= 1 && back.day == d && back.month == m, 3, "day out of range");
  lua_pushinteger(L, static_cast<lua_Integer>(dt));
  return 1;
}

// DecodeDate(dt): year, month, day of a date-time number.
int DecodeDateFn(lua_State* L) {
  double dt = static_cast<double>(luaL_checknumber(L, 1));
  luaL_argcheck(L, std::isfinite(dt) && std::fabs(dt) < 2958466.0, 1, "date out of range");
  platform::DateTimeParts p = platform::DecodeDateTime(dt);
  lua_pushinteger(L, p.year);
  lua_pushinteger(L, p.month);
  lua_pushinteger(L, p.day);
  return 3;
}

// Paging(total, perPage): the rows of the page the "page" parameter names, as a table
// {Page, Pages, Offset, Limit, Html} (Html: the pager line). A CSV download gets every
// row (Offset 0, Limit -1, which SQLite reads as no limit).
int PagingFn(lua_State* L) {
  lua_Integer total = luaL_checkinteger(L, 1);
  lua_Integer perPage = luaL_optinteger(L, 2, 200);
  TReportRun& run = CurrentRun(L);
  TPaging paging;
  std::string html;
  {
    const std::string requested = run.Request ? RequestParam(*run.Request, "page") : std::string();
    paging = MakePaging(total, perPage, requested);
    if (run.Request) html = PagerHtml(paging, run.Request->Target);
  }
  if (run.CsvTable > 0) {
    paging.Offset = 0;
    paging.Limit = -1;
  }
  lua_createtable(L, 0, 5);
  lua_pushinteger(L, paging.Page);
  lua_setfield(L, -2, "Page");
  lua_pushinteger(L, paging.Pages);
  lua_setfield(L, -2, "Pages");
  lua_pushinteger(L, paging.Offset);
  lua_setfield(L, -2, "Offset");
  lua_pushinteger(L, paging.Limit);
  lua_setfield(L, -2, "Limit");
  lua_pushlstring(L, html.data(), html.size());
  lua_setfield(L, -2, "Html");
  return 1;
}

// SizeText(bytes): "<span title=exact>scaled</span>", as a size column shows it.
int SizeTextFn(lua_State* L) {
  lua_Number bytes = luaL_checknumber(L, 1);
  std::string html = "<span title=\"" + HtmlEscape(ExactSizeText(bytes)) + "\">" +
                     HtmlEscape(ScaledSizeText(bytes)) + "</span>";
  lua_pushlstring(L, html.data(), html.size());
  return 1;
}

// HostHtml(name): a host name that wraps only after its dots, escaped.
int HostHtmlFn(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_tolstring(L, 1, &n);
  std::string html = HostNameHtml(Text(s, n));
  lua_pushlstring(L, html.data(), html.size());
  return 1;
}

// UrlEncode(text): every byte but letters, digits and "-_.~" as %XY.
int UrlEncodeFn(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_tolstring(L, 1, &n);
  std::string out = UrlEncode(Text(s, n));
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

// A table {name = value} of parameters a navigation bar carries, sorted by name so the
// links come out the same every time. Checked before anything is made.
void CheckKeepTable(lua_State* L, int index) {
  luaL_checktype(L, index, LUA_TTABLE);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) luaL_argerror(L, index, "parameter names must be texts");
    if (lua_type(L, -1) != LUA_TNUMBER && lua_type(L, -1) != LUA_TSTRING)
      luaL_argerror(L, index, "parameter values must be numbers or texts");
    lua_pop(L, 1);
  }
}

TKeepParams ReadKeepTable(lua_State* L, int index) {
  TKeepParams keep;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    size_t nn = 0, vn = 0;
    const char* name = lua_tolstring(L, -2, &nn);
    lua_pushvalue(L, -1);  // tolstring on a copy: a number key must not change under lua_next
    const char* value = lua_tolstring(L, -1, &vn);
    keep.emplace_back(Text(name, nn), Text(value, vn));
    lua_pop(L, 2);
  }
  std::sort(keep.begin(), keep.end());
  return keep;
}

int64_t Today(TReportRun& run) { return static_cast<int64_t>(std::floor(run.Clock->Now())); }

// DayParam(): day, valid, message. The day of "dateid" (or "date", yyyy-mm-dd); today
// when neither is given (message says so) or when the value is bad (valid false).
int DayParamFn(lua_State* L) {
  TReportRun& run = CurrentRun(L);
  TDayChoice c;
  if (run.Request)
    c = ChooseDay(RequestParam(*run.Request, "dateid"), RequestParam(*run.Request, "date"), Today(run));
  else
    c = ChooseDay("", "", Today(run));
  lua_pushinteger(L, c.Day);
  lua_pushboolean(L, c.Valid);
  if (c.Message.empty())
    lua_pushnil(L);
  else
    lua_pushlstring(L, c.Message.data(), c.Message.size());
  return 3;
}

// MonthParam(): year, month, valid, message, as DayParam for "monthid".
int MonthParamFn(lua_State* L) {
  TReportRun& run = CurrentRun(L);
  TMonthChoice c = ChooseMonth(run.Request ? RequestParam(*run.Request, "monthid") : std::string(), Today(run));
  lua_pushinteger(L, c.Year);
  lua_pushinteger(L, c.Month);
  lua_pushboolean(L, c.Valid);
  if (c.Message.empty())
    lua_pushnil(L);
  else
    lua_pushlstring(L, c.Message.data(), c.Message.size());
  return 4;
}

// DayNav(page, keep, day) and MonthNav(page, keep, year, month): the navigation bars.
int DayNavFn(lua_State* L) {
  size_t n = 0;
  const char* page = luaL_checklstring(L, 1, &n);
  CheckKeepTable(L, 2);
  lua_Integer day = luaL_checkinteger(L, 3);
  TReportRun& run = CurrentRun(L);
  std::string html = DayNavHtml(Text(page, n), ReadKeepTable(L, 2), day, Today(run));
  lua_pushlstring(L, html.data(), html.size());
  return 1;
}

int MonthNavFn(lua_State* L) {
  size_t n = 0;
  const char* page = luaL_checklstring(L, 1, &n);
  CheckKeepTable(L, 2);
  lua_Integer year = luaL_checkinteger(L, 3), month = luaL_checkinteger(L, 4);
  luaL_argcheck(L, year >= 1 && year <= 9999, 3, "year out of range");
  luaL_argcheck(L, month >= 1 && month <= 12, 4, "month out of range");
  TReportRun& run = CurrentRun(L);
  std::string html = MonthNavHtml(Text(page, n), ReadKeepTable(L, 2), static_cast<int>(year),
                                  static_cast<int>(month), Today(run));
  lua_pushlstring(L, html.data(), html.size());
  return 1;
}

int HtmlEscapeFn(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_tolstring(L, 1, &n);
  std::string text = HtmlEscape(Text(s, n));
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// --- TSQLTable --------------------------------------------------------------------

int TableCreate(lua_State* L) {
  // Accept TSQLTable:Create(sql) as well as TSQLTable.Create(sql).
  int base = lua_istable(L, 1) ? 2 : 1;
  size_t n = 0;
  const char* sql = luaL_checklstring(L, base, &n);
  CheckParamTable(L, base + 1);
  TReportRun& run = CurrentRun(L);
  // Everything is read before the userdata goes on the stack, where it would take the
  // place of an absent parameter table.
  auto table = std::make_unique<TSQLTable>(run.Database(), Text(sql, n), *run.Clock, ReadParamTable(L, base + 1));
  table->Index = ++run.TablesCreated;
  auto** ud = static_cast<TSQLTable**>(lua_newuserdatauv(L, sizeof(TSQLTable*), 0));
  *ud = table.release();
  luaL_setmetatable(L, kTableClass);
  return 1;
}

int TableGc(lua_State* L) {
  auto** ud = static_cast<TSQLTable**>(luaL_checkudata(L, 1, kTableClass));
  delete *ud;
  *ud = nullptr;
  return 0;
}

int TableExecute(lua_State* L) {
  TSQLTable& table = CheckTable(L);
  TReportRun& run = CurrentRun(L);
  if (run.CsvTable > 0) {
    // A download runs the page only to reach the table asked for.
    if (table.Index == run.CsvTable && !run.Csv) run.Csv = table.ExecuteCsv();
    lua_pushliteral(L, "");
    return 1;
  }
  std::string html = table.Execute();
  lua_pushlstring(L, html.data(), html.size());
  return 1;
}

// t:CsvLink(): the "Download as CSV" link for this table, to put under it.
int TableCsvLink(lua_State* L) {
  TSQLTable& table = CheckTable(L);
  TReportRun& run = CurrentRun(L);
  std::string html = run.Request ? CsvLinkHtml(run.Request->Target, table.Index) : std::string();
  lua_pushlstring(L, html.data(), html.size());
  return 1;
}

// t:setTitleField(fieldNo, pattern): a hover title for the column's cells.
int TableSetTitleField(lua_State* L) {
  TSQLTable& table = CheckTable(L);
  lua_Integer fieldNo = luaL_checkinteger(L, 2);
  size_t n = 0;
  const char* pattern = luaL_checklstring(L, 3, &n);
  luaL_argcheck(L, fieldNo >= INT32_MIN && fieldNo <= INT32_MAX, 2, "field number out of range");
  table.AddTitleField(static_cast<int32_t>(fieldNo), Text(pattern, n));
  return 0;
}

template <TFieldSet TSQLTable::*Set>
int TableSetFields(lua_State* L) {
  TSQLTable& table = CheckTable(L);
  size_t n = 0;
  const char* fields = luaL_checklstring(L, 2, &n);
  table.*Set = ParseFieldList(Text(fields, n));
  return 0;
}

int TableSetLinkField(lua_State* L) {
  TSQLTable& table = CheckTable(L);
  lua_Integer fieldNo = luaL_checkinteger(L, 2);
  size_t n = 0;
  const char* link = luaL_checklstring(L, 3, &n);
  bool blank = lua_toboolean(L, 4) != 0;
  luaL_argcheck(L, fieldNo >= INT32_MIN && fieldNo <= INT32_MAX, 2, "field number out of range");
  table.AddLinkField(static_cast<int32_t>(fieldNo), Text(link, n), blank);
  return 0;
}

void SetFunction(lua_State* L, const char* name, lua_CFunction fn) {
  lua_pushcfunction(L, fn);
  lua_setglobal(L, name);
}

}  // namespace

TFieldSet ParseFieldList(const std::string& fields) {
  TFieldSet set;
  std::vector<std::string> items;
  // A NUL ends the text, as it would a C string.
  const std::string text = fields.substr(0, fields.find('\0'));
  size_t p = 0;
  const size_t end = text.size();
  auto skipBlanks = [&] {
    while (p < end && IsSeparator(static_cast<unsigned char>(text[p]))) ++p;
  };
  skipBlanks();
  while (p < end) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < end) {
        if (text[p] == '"') {
          if (p + 1 < end && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      size_t start = p;
      while (p < end && !IsSeparator(static_cast<unsigned char>(text[p])) && text[p] != ',') ++p;
      item = text.substr(start, p - start);
    }
    items.push_back(item);
    skipBlanks();
    if (p < end && text[p] == ',') {
      ++p;
      skipBlanks();
    }
  }
  for (const std::string& item : items) {
    int32_t number = StrToInt(item);
    if (number >= 0 && number <= 255) set.set(static_cast<size_t>(number));
  }
  return set;
}

std::string FormatYearMonth(const std::string& yearMonth) {
  std::string monthText = yearMonth.size() > 4 ? yearMonth.substr(4, 2) : std::string();
  int32_t month = StrToInt(monthText);
  return platform::LongMonthName(month) + " " + yearMonth.substr(0, 4);
}

std::string QuerySingleValue(const std::string& connectionString, const std::string& sql,
                             const std::vector<TDbParam>& params, const platform::Clock& clock) {
  try {
    TDbConnection connection(connectionString, &clock, /*readOnly=*/true);
    TDbResultSet result = connection.Query(sql, params);
    if (result.Rows.empty()) return "Invalid Key";
    if (result.Fields.empty()) return "";
    return PlainValueText(result.Fields[0], result.Rows[0][0]);
  } catch (const std::exception& e) {
    return ReportErrorParagraph(e);
  }
}

namespace {

std::string LookupByKey(const std::string& connectionString, const std::string& id,
                        const platform::Clock& clock, const char* sql) {
  int32_t key = 0;
  try {
    key = StrToInt(id);
  } catch (const EConvertError&) {
    return "Invalid Key";
  }
  return QuerySingleValue(connectionString, sql, {TDbParam{"id", static_cast<int64_t>(key)}}, clock);
}

}  // namespace

std::string GetUserName(const std::string& connectionString, const std::string& id,
                        const platform::Clock& clock) {
  return LookupByKey(connectionString, id, clock, "SELECT User_Name FROM Users WHERE User_ID = :id");
}

std::string GetSiteName(const std::string& connectionString, const std::string& id,
                        const platform::Clock& clock) {
  return LookupByKey(connectionString, id, clock, "SELECT Host_Name FROM Hosts WHERE Host_ID = :id");
}

std::string RequestParam(const TWebRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.Params)
    if (SameText(key, name)) return value;
  return "";
}

TReportRun& CurrentRun(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kRunKey);
  auto* run = static_cast<TReportRun*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return *run;
}

void RegisterDwsMisc(lua_State* L, TReportRun& run) {
  lua_pushlightuserdata(L, &run);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kRunKey);

  SetFunction(L, "Send", Guard<Send>);
  SetFunction(L, "SendLn", Guard<SendLn>);
  SetFunction(L, "GetParam", Guard<GetParamFn>);
  SetFunction(L, "GetIntParam", Guard<GetIntParamFn>);
  SetFunction(L, "GetUserName", Guard<LookupFn<GetUserName>>);
  SetFunction(L, "GetSiteName", Guard<LookupFn<GetSiteName>>);
  SetFunction(L, "FormatYearMonth", Guard<FormatYearMonthFn>);
  SetFunction(L, "QuerySingleValue", Guard<QuerySingleValueFn>);
  SetFunction(L, "Chart", Guard<ChartFn>);
  SetFunction(L, "Date", Guard<DateFn>);
  SetFunction(L, "Now", Guard<NowFn>);
  SetFunction(L, "DateToStr", Guard<DateToStrFn>);
  SetFunction(L, "DateTimeToStr", Guard<DateTimeToStrFn>);
  SetFunction(L, "EncodeDate", Guard<EncodeDateFn>);
  SetFunction(L, "DecodeDate", Guard<DecodeDateFn>);
  SetFunction(L, "HtmlEscape", Guard<HtmlEscapeFn>);
  SetFunction(L, "Paging", Guard<PagingFn>);
  SetFunction(L, "SizeText", Guard<SizeTextFn>);
  SetFunction(L, "HostHtml", Guard<HostHtmlFn>);
  SetFunction(L, "UrlEncode", Guard<UrlEncodeFn>);
  SetFunction(L, "DayParam", Guard<DayParamFn>);
  SetFunction(L, "MonthParam", Guard<MonthParamFn>);
  SetFunction(L, "DayNav", Guard<DayNavFn>);
  SetFunction(L, "MonthNav", Guard<MonthNavFn>);

  static const luaL_Reg kMethods[] = {
      {"Execute", Guard<TableExecute>},
      {"setMBFields", Guard<TableSetFields<&TSQLTable::MBFields>>},
      {"setKBFields", Guard<TableSetFields<&TSQLTable::KBFields>>},
      {"setHiddenFields", Guard<TableSetFields<&TSQLTable::HiddenFields>>},
      {"setLinkField", Guard<TableSetLinkField>},
      {"setSizeFields", Guard<TableSetFields<&TSQLTable::SizeFields>>},
      {"setDateFields", Guard<TableSetFields<&TSQLTable::DateFields>>},
      {"setDateTimeFields", Guard<TableSetFields<&TSQLTable::DateTimeFields>>},
      {"setHostFields", Guard<TableSetFields<&TSQLTable::HostFields>>},
      {"setTitleField", Guard<TableSetTitleField>},
      {"CsvLink", Guard<TableCsvLink>},
      {nullptr, nullptr}};
  luaL_newmetatable(L, kTableClass);
  luaL_newlib(L, kMethods);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, Guard<TableGc>);
  lua_setfield(L, -2, "__gc");
  lua_pushliteral(L, "TSQLTable");
  lua_setfield(L, -2, "__name");
  // Hidden from scripts: one that swapped the __gc above for its own would have it run
  // without the time bound.
  lua_pushliteral(L, "TSQLTable");
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);

  lua_newtable(L);
  lua_pushcfunction(L, Guard<TableCreate>);
  lua_setfield(L, -2, "Create");
  lua_setglobal(L, kTableClass);
}
