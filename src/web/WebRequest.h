// A request as the site's handlers see it, decoded by the site's own rules (not the
// HTTP library's): the path before "?" percent-decoded with "+" as a blank, and the
// parameters from the query string (and, for a form post, the body first).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct TWebRequest {
  std::string Method;  // "GET", "POST" or "HEAD"
  std::string Target;  // the raw request target
  std::string Path;    // decoded path
  std::vector<std::pair<std::string, std::string>> Params;  // decoded, in order
  std::string Referer;
  // Who sent the request and how, for the access rule and the cross-site checks.
  std::string RemoteAddr;     // the peer's address as text ("127.0.0.1", "::1")
  std::string Host;           // the Host header
  std::string Origin;         // the Origin header
  std::string Cookie;         // the Cookie header
  std::string Authorization;  // the Authorization header
  bool Https = false;         // arrived over TLS

  // The first parameter of that name, compared without regard to case; "" if none.
  std::string Param(const std::string& name) const;
  bool HasParam(const std::string& name) const;
};

struct TWebResponse {
  int Status = 200;
  std::string ContentType = "text/html";
  std::string Location;  // set together with Status 302 for a redirect
  std::map<std::string, std::string> Headers;
  std::string Body;
};

// "+" becomes a blank, "%XY" becomes the byte (a pair outside 1..255 is dropped),
// everything else stays.
std::string DecodeUrlText(const std::string& text);
// The decoded path of a raw request target (the part before the first "?").
std::string DecodeRequestPath(const std::string& target);
// "a=1&b=x+y" -> {("a","1"),("b","x y")}; pieces without "=" have an empty value.
std::vector<std::pair<std::string, std::string>> DecodeParams(const std::string& text);
