// Fuzz target for the report page filter and field lists: any page text becomes a Lua
// chunk with the page's line count that Lua's compiler accepts or rejects cleanly; a
// page without "<%" compiles and, run, writes back exactly its own bytes; a field list
// gives a set or EConvertError, nothing else.
//
// With TRAWL_FUZZ_WRITE_SEEDS=<dir> the libFuzzer binary first writes its seeds there.
// Built with TRAWL_FUZZ_STANDALONE (no libFuzzer), main runs the seeds and deterministic
// mutations of them, or the files it is given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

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

void RunInput(const uint8_t* data, size_t size) {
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

std::vector<std::vector<uint8_t>> Seeds() {
  const char* texts[] = {
      "<html>\r\n<p>100% \"x\" \\ ]]</p>\r\n",
      "a<%=GetParam('id')%>b\n<% for i = 1, 3 do %>[<%=i%>]<% end %>",
      "<% -- note %>\n<% x = [[\n%>\n",
      "<% =1 %>\n<%=%>",
      "0, 2 \"3\",\t4,",
      "0,,2 \"\"\"",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* t : texts) seeds.emplace_back(t, t + std::string(t).size());
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunInput(data, size);
  return 0;
}

#ifndef TRAWL_FUZZ_STANDALONE
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TRAWL_FUZZ_WRITE_SEEDS")) {
    int n = 0;
    for (const auto& seed : Seeds()) {
      std::ofstream out(std::string(dir) + "/reports_seed" + std::to_string(n++), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
  }
  return 0;
}
#else
int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RunInput(data.data(), data.size());
    }
    return 0;
  }
  // Every seed cut short at every length, and with bytes changed one by one.
  uint32_t state = 1;
  for (const auto& seed : Seeds()) {
    for (size_t cut = 0; cut <= seed.size(); ++cut) RunInput(seed.data(), cut);
    for (size_t i = 0; i < seed.size(); ++i) {
      auto changed = seed;
      state = state * 1103515245u + 12345u;
      changed[i] = static_cast<uint8_t>(state >> 16);
      RunInput(changed.data(), changed.size());
    }
  }
  return 0;
}
#endif
