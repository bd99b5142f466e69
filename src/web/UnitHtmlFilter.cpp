// The HTML filter: report page text to a Lua chunk with the page's line numbering.
#include "web/UnitHtmlFilter.h"

namespace {

constexpr const char* kOpen = "<%";
constexpr const char* kClose = "%>";

// Emits a text section. Its line breaks are written into the chunk as real breaks
// before the call, and inside the literal only as escapes: the real breaks keep the
// numbering, and because they come first they also end a "--" comment that the code
// block before this text may have left open on its last line.
void EmitText(std::string& out, const std::string& text) {
  if (text.empty()) return;
  for (char c : text)
    if (c == '\n') out += '\n';
  out += "Send(\"";
  static const char* kDigits = "0123456789";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 32 || c == 127) {
          // Decimal escapes always with three digits, so a following digit of the
          // text is never read as part of the escape.
          out += '\\';
          out += kDigits[c / 100];
          out += kDigits[c / 10 % 10];
          out += kDigits[c % 10];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  // A statement separator, so the next code can never be read as arguments of this call.
  out += ';';
}

}  // namespace

std::string HtmlFilterToLua(const std::string& page) {
  std::string out;
  out.reserve(page.size() + page.size() / 4 + 16);
  size_t pos = 0;
  while (pos < page.size()) {
    size_t open = page.find(kOpen, pos);
    if (open == std::string::npos) {
      EmitText(out, page.substr(pos));
      break;
    }
    EmitText(out, page.substr(pos, open - pos));
    size_t codeStart = open + 2;
    size_t close = page.find(kClose, codeStart);
    // An opening marker that is never closed makes the rest of the page code.
    size_t codeEnd = close == std::string::npos ? page.size() : close;
    std::string code = page.substr(codeStart, codeEnd - codeStart);
    if (!code.empty() && code[0] == '=') {
      // Parentheses around the expression keep a multi-value expression to one value.
      out += " Send((";
      out += code.substr(1);
      out += "));";
    } else {
      out += ' ';
      out += code;
      // A "--" comment on the block's last line runs on to the next real line break,
      // which the following text section supplies first when it has one; text on the
      // same line after such a comment is commented out with it.
      out += ";";
    }
    pos = close == std::string::npos ? page.size() : close + 2;
  }
  return out;
}
