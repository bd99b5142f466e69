// Checks on where a request comes from and where an answer may send the browser: the
// same-site test for changes (Origin, else Referer), the Host test against DNS
// rebinding, and redirect targets kept on this site. Pure functions over header texts.
#pragma once

#include <string>
#include <vector>

// Lower-cased host name of a Host header or URL authority, without the port and with
// the brackets of an IPv6 literal removed ("[::1]:8040" -> "::1").
std::string HostNameOf(const std::string& authority);

enum class TSiteOrigin { None, Same, Foreign };

// Whether a request came from one of this site's own pages. The Origin header decides
// when present, else the Referer; each must name the request's own scheme and Host
// (port included, compared without regard to letter case). "null" and texts that are
// not a URL count as foreign. Neither header: None.
TSiteOrigin RequestOrigin(const std::string& origin, const std::string& referer, const std::string& host,
                          bool https);

// A Location that stays on this site: the path and query of target when it is a path
// of this site ("/x", or a same-site URL), else "/". Paths that a browser would read as
// another host ("//evil", "/\\evil") and texts with control characters give "/".
std::string SafeRedirect(const std::string& target, const std::string& host, bool https);

// Whether a Host header names this machine in a way a foreign DNS name cannot: an IP
// literal, "localhost" (or a name below ".localhost"), one of ownNames, or one of the
// extra names, all compared without regard to letter case. An empty Host (an
// HTTP/1.0 client) passes: browsers always send one.
bool HostAllowed(const std::string& host, const std::vector<std::string>& ownNames,
                 const std::vector<std::string>& extraNames);

// The names of a list setting: split at blanks, commas and semicolons, lower-cased.
std::vector<std::string> SplitNameList(const std::string& text);

// Whether a peer address text (as the HTTP layer reports it) is the machine itself:
// 127.0.0.0/8, ::1 or an IPv4-mapped 127.x address.
bool IsLoopbackPeer(const std::string& address);

// The value of the first cookie of that name in a Cookie header ("" when none).
std::string CookieValue(const std::string& cookieHeader, const std::string& name);
