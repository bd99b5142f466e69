// Shared routines.
#include "common/UnitMisc.h"

#include <cerrno>
#include <charconv>

#include "common/Exceptions.h"
#include "platform/FileUtil.h"
#include "platform/System.h"

size_t FormatIp(uint32_t a, char (&buf)[16]) {
  size_t len = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned v = (a >> shift) & 0xFF;
    if (v >= 100) buf[len++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buf[len++] = static_cast<char>('0' + v / 10 % 10);
    buf[len++] = static_cast<char>('0' + v % 10);
    if (shift) buf[len++] = '.';
  }
  return len;
}

std::string IpToText(uint32_t a) {
  char buf[16];
  return std::string(buf, FormatIp(a, buf));
}

// Skips n-1 dots. When the text has fewer dots, pos lands at the end, the field is empty and
// StrToInt throws.
int32_t IpOctet(const std::string& text, int n) {
  size_t pos = 0;
  for (int i = 1; i < n; ++i) {
    size_t dot = text.find('.', pos);
    pos = dot == std::string::npos ? text.size() : dot + 1;
  }
  size_t end = text.find('.', pos);
  return StrToInt(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
}

uint32_t TextToIp(const std::string& text) {
  uint32_t result = 0;
  for (int n = 1; n <= 4; ++n)
    result += static_cast<uint32_t>(IpOctet(text, n)) << (8 * (4 - n));
  return result;
}

std::string ReadTextFile(const std::string& path) {
  // A folder opens on Linux but is no file either.
  std::string text;
  // Any nonzero result from ReadRegularFile yields the fixed text, never partial content.
  return platform::ReadRegularFile(path, text) == 0 ? text : "File does not exist.";
}

std::string GetComputerNameText() { return platform::HostName().substr(0, 255); }

std::string LastErrorText() { return platform::ErrorText(errno).substr(0, 512); }

namespace {

// The value of up to two hexadecimal digits, or -1 when there are none or one is not.
int HexNumber(const std::string& digits) {
  if (digits.empty()) return -1;
  int value = 0;
  for (char h : digits) {
    int v;
    if (h >= '0' && h <= '9') v = h - '0';
    else if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
    else if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
    else return -1;
    value = value * 16 + v;
  }
  return value;
}

}  // namespace

std::string PercentDecode(const std::string& text, TBadPercent bad) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // substr clamps at the end, so pair holds zero, one or two characters; a trailing "%4" gives
      // "4".
      const std::string pair = text.substr(i + 1, 2);
      const int value = HexNumber(pair);
      // Keep appends only the '%' here, and the characters after it are copied on later
      // iterations. Drop swallows the pair even when it is not hex: "%%41%" yields "1".
      if (bad == TBadPercent::Keep && (pair.size() < 2 || value < 0)) {
        out += c;
        continue;
      }
      // Dropping rather than keeping a "%00" means a NUL never reaches a file name.
      i += pair.size();
      // A pair that reads as 0, or an invalid one (-1), uses up its characters but adds nothing.
      if (value >= 1 && value <= 255) out += static_cast<char>(value);
    }
  }
  return out;
}

std::string CollapseSlashes(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

int32_t StrToInt(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // A leading '+' is skipped by hand. The final check then rejects a '-' right after it, so "+-1"
  // throws.
  if (begin != end && *begin == '+') ++begin;
  int64_t value = 0;
  // Parsing into int64_t lets the range test reject values beyond 32 bits. ptr != end rejects
  // trailing text such as "1 ".
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (begin == end || ec != std::errc() || ptr != end || value < INT32_MIN || value > INT32_MAX ||
      (begin != text.data() && *begin == '-'))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(value);
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Compares upper-case copies, so only ASCII letters fold.
bool SameText(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }
