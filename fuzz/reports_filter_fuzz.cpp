// Fuzz target for the report page filter and field lists: any page text becomes a Lua
// chunk with the page's line count that Lua's compiler accepts or rejects cleanly; a
// page without "<%" compiles and, run, writes back exactly its own bytes; a field list
// gives a set or EConvertError, nothing else.
//
// The entry points and the seed runner come from FuzzSeedRunner.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "FuzzSeedRunner.h"
#include "common/Exceptions.h"
#include "web/UnitDwsMisc.h"
#include "web/UnitHtmlFilter.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "reports_filter_fuzz: %s\n", what);
    std::abort();
  }
}

int CollectSend(lua_State* L) {
  auto* out = static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
  size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  out->append(s, n);
  return 0;
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string chunk = HtmlFilterToLua(page);
  Check(std::count(chunk.begin(), chunk.end(), '\n') == std::count(page.begin(), page.end(), '\n'),
        "the chunk's line count differs from the page's");

  lua_State* L = luaL_newstate();
  Check(L != nullptr, "no Lua state");
  std::string written;
  lua_pushlightuserdata(L, &written);
  lua_pushcclosure(L, CollectSend, 1);
  lua_setglobal(L, "Send");
  int status = luaL_loadbufferx(L, chunk.data(), chunk.size(), "=page", "t");
  if (page.find("<%") == std::string::npos) {
    Check(status == LUA_OK, "a page without code did not compile");
    Check(lua_pcall(L, 0, 0, 0) == LUA_OK, "a page without code failed to run");
    Check(written == page, "a page without code did not come back unchanged");
  }
  lua_close(L);

  try {
    ParseFieldList(page);
  } catch (const EConvertError&) {
  }
}

std::vector<FuzzBytes> FuzzSeeds() {
  const char* texts[] = {
      "<html>\r\n<p>100% \"x\" \\ ]]</p>\r\n",
      "a<%=GetParam('id')%>b\n<% for i = 1, 3 do %>[<%=i%>]<% end %>",
      "<% -- note %>\n<% x = [[\n%>\n",
      "<% =1 %>\n<%=%>",
      "0, 2 \"3\",\t4,",
      "0,,2 \"\"\"",
  };
  std::vector<FuzzBytes> seeds;
  for (const char* t : texts) seeds.push_back(FuzzSeedText(t));
  return seeds;
}

