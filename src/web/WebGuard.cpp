// Origin, Host and redirect checks for the administration site.
#include "web/WebGuard.h"

#include <arpa/inet.h>

#include <algorithm>

#include "common/UnitMisc.h"

namespace {

bool IsIpLiteral(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool HasControlCharacters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

struct Url {
  std::string scheme;     // lower-cased
  std::string authority;  // as written
  std::string rest;       // path, query, fragment ("" when none)
};

// "scheme://authority/rest"; false for anything else.
bool SplitUrl(const std::string& text, Url& url) {
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  url.scheme = LowerCase(text.substr(0, colon));
  const size_t start = colon + 3;
  const size_t end = text.find_first_of("/?#", start);
  url.authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  url.rest = end == std::string::npos ? "" : text.substr(end);
  return !url.authority.empty() && url.authority.find('@') == std::string::npos;
}

// The authority with the scheme's default port made explicit, lower-cased, so that
// "Host: a" and "Origin: http://a:80" agree.
std::string NormalAuthority(const std::string& authority, bool https) {
  std::string a = LowerCase(authority);
  bool hasPort;
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    hasPort = close != std::string::npos && close + 1 < a.size() && a[close + 1] == ':';
  } else {
    hasPort = std::count(a.begin(), a.end(), ':') == 1;  // more is a bare IPv6 literal
  }
  if (!hasPort) a += https ? ":443" : ":80";
  return a;
}

bool SameSite(const Url& url, const std::string& host, bool https) {
  if (url.scheme != (https ? "https" : "http")) return false;
  return !host.empty() && NormalAuthority(url.authority, https) == NormalAuthority(host, https);
}

}  // namespace

std::string HostNameOf(const std::string& authority) {
  std::string a = LowerCase(authority);
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    return close == std::string::npos ? a.substr(1) : a.substr(1, close - 1);
  }
  const size_t colon = a.find(':');
  // More than one ":" without brackets is a bare IPv6 literal.
  if (colon != std::string::npos && a.find(':', colon + 1) == std::string::npos) return a.substr(0, colon);
  return a;
}

TSiteOrigin RequestOrigin(const std::string& origin, const std::string& referer, const std::string& host,
                          bool https) {
  const std::string& source = !origin.empty() ? origin : referer;
  if (source.empty()) return TSiteOrigin::None;
  Url url;
  if (!SplitUrl(source, url)) return TSiteOrigin::Foreign;
  return SameSite(url, host, https) ? TSiteOrigin::Same : TSiteOrigin::Foreign;
}

std::string SafeRedirect(const std::string& target, const std::string& host, bool https) {
  if (target.empty() || HasControlCharacters(target)) return "/";
  std::string path;
  if (target.front() == '/') {
    path = target;
  } else {
    Url url;
    if (!SplitUrl(target, url) || !SameSite(url, host, https)) return "/";
    path = url.rest.empty() ? "/" : url.rest;
    if (path.front() != '/') path = "/" + path;
  }
  // "//host" and "/\host" are read by browsers as another host.
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return "/";
  return path;
}

bool HostAllowed(const std::string& host, const std::vector<std::string>& ownNames,
                 const std::vector<std::string>& extraNames) {
  if (host.empty()) return true;
  std::string name = HostNameOf(host);
  if (!name.empty() && name.back() == '.') name.pop_back();  // "localhost." is the same name
  if (name.empty()) return false;
  if (IsIpLiteral(name)) return true;
  if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
    return true;
  for (const auto* list : {&ownNames, &extraNames})
    for (const auto& allowed : *list)
      if (!allowed.empty() && LowerCase(allowed) == name) return true;
  return false;
}

std::vector<std::string> SplitNameList(const std::string& text) {
  std::vector<std::string> names;
  std::string current;
  for (char c : text + " ") {
    if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) names.push_back(LowerCase(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return names;
}

bool IsLoopbackPeer(const std::string& address) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, address.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, address.c_str(), buf) != 1) return false;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(buf, buf + 16, kLoopback6)) return true;
  return std::equal(buf, buf + 12, kMapped) && buf[12] == 127;
}

std::string CookieValue(const std::string& cookieHeader, const std::string& name) {
  size_t start = 0;
  while (start < cookieHeader.size()) {
    size_t end = cookieHeader.find(';', start);
    if (end == std::string::npos) end = cookieHeader.size();
    std::string piece = cookieHeader.substr(start, end - start);
    while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos && eq == name.size() && piece.compare(0, eq, name) == 0) return piece.substr(eq + 1);
    start = end + 1;
  }
  return "";
}
