// The HTML filter of the report host: turns a report page (HTML with Lua between "<%"
// and "%>") into one Lua chunk. Text becomes Send("...") calls, "<%=expr%>" becomes
// Send(expr), other blocks are copied as code. The chunk has exactly as many line
// breaks as the page, each at the same place relative to the code, so the line numbers
// in Lua's compile and run-time messages are the page's own.
#pragma once

#include <string>

std::string HtmlFilterToLua(const std::string& page);
