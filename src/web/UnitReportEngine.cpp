// One report page from text to body: filter, compile, sandbox, run with a time bound.
#include "web/UnitReportEngine.h"

#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "web/UnitHtmlFilter.h"

namespace {

// How many VM instructions run between two looks at the clock: often enough to stop
// within milliseconds of the limit, rarely enough to cost nothing measurable.
constexpr int kHookInstructions = 10000;

struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};
using StatePtr = std::unique_ptr<lua_State, StateCloser>;

void TimeLimitHook(lua_State* L, lua_Debug*) {
  TReportRun& run = CurrentRun(L);
  if (!run.TimedOut) {
    if (run.TimeLimitMs == 0 || TickAge(*run.Clock, run.StartTick) < run.TimeLimitMs) return;
    run.TimedOut = true;
    // From now on every instruction fails, so a script cannot catch the stop with pcall
    // and carry on: the next instruction after the catch raises again.
    lua_sethook(L, TimeLimitHook, LUA_MASKCOUNT, 1);
  }
  luaL_error(L, "the report ran longer than %d ms and was stopped", static_cast<int>(run.TimeLimitMs));
}

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

void ClearGlobal(lua_State* L, const char* name) {
  lua_pushnil(L);
  lua_setglobal(L, name);
}

// setmetatable without finalizers. Lua runs __gc with the instruction hook switched
// off, so a looping finalizer would hold a server thread for ever. An object is marked
// for finalization only by the __gc its metatable has when it is set (a raw field), so
// refusing that here refuses it entirely.
int SetMetatableWithoutGc(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) != LUA_TNIL) return luaL_error(L, "__gc metamethods are not allowed in report scripts");
    lua_pop(L, 1);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// The libraries a report may use; nothing that reads or writes files, runs programs or
// loads code.
int OpenSandbox(lua_State* L) {
  OpenLibrary(L, LUA_GNAME, luaopen_base);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L, LUA_UTF8LIBNAME, luaopen_utf8);
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "print"})
    ClearGlobal(L, name);
  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, SetMetatableWithoutGc, 1);
  lua_setglobal(L, "setmetatable");

  // os keeps only its clock and date routines.
  luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
  lua_newtable(L);
  for (const char* name : {"date", "time", "clock"}) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "os");
  lua_pop(L, 1);
  // string.dump would hand out bytecode; without load it is useless, so it goes too.
  lua_getglobal(L, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
  return 0;
}

}  // namespace

std::string CompileAndRunReport(const std::string& page, const std::string& chunkName,
                                TReportRun& run, std::mutex& compileLock) {
  StatePtr state(luaL_newstate());
  if (!state) throw EScriptError("cannot create a script state (out of memory)");
  lua_State* L = state.get();

  lua_pushcfunction(L, OpenSandbox);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) throw EScriptError(lua_tostring(L, -1));
  RegisterDwsMisc(L, run);

  const std::string chunk = HtmlFilterToLua(page);
  int status;
  {
    std::lock_guard<std::mutex> lock(compileLock);
    status = luaL_loadbufferx(L, chunk.data(), chunk.size(), ("=" + chunkName).c_str(), "t");
  }
  if (status != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    return "<h1>Compiler Errors</h1><p>" + HtmlEscape(message ? message : "unknown error") + "</p>";
  }

  run.StartTick = run.Clock->TickCount();
  run.TimedOut = false;
  lua_sethook(L, TimeLimitHook, LUA_MASKCOUNT, kHookInstructions);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    run.Error = message ? message : "error object is not a string";
  }
  lua_sethook(L, nullptr, 0, 0);
  state.reset();  // runs the __gc of every TSQLTable while run is still alive
  return std::move(run.Output);
}
