// Fuzz target for what the protected site reads from a request before anything else:
// the size of a whole request in a connection's buffer, the same-site test of Origin
// and Referer, the redirect target, the Host check, Basic credentials, the session
// cookie and the stored password hash's form. The input is split at NUL bytes into the
// texts each check takes.
//
// Checks, beyond crashes and sanitizer findings: a whole request is never said to be
// longer than the buffer; a redirect always stays a path of this site.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSeedRunner.h"
#include "web/WebAuth.h"
#include "web/WebConnections.h"
#include "web/WebGuard.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "web_guard_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t nul = input.find('\0', start);
    parts.push_back(input.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  while (parts.size() < 3) parts.emplace_back();

  const long whole = WholeRequestSize(input, 4096, 4096);
  Check(whole <= static_cast<long>(input.size()), "a whole request longer than the buffer");
  Check(whole >= 0 || whole == -400 || whole == -413 || whole == -431, "an unknown refusal status");

  for (bool https : {false, true}) {
    (void)RequestOrigin(parts[0], parts[1], parts[2], https);
    const std::string target = SafeRedirect(parts[0], parts[2], https);
    Check(!target.empty() && target[0] == '/', "a redirect that is not a path");
    Check(target.size() < 2 || (target[1] != '/' && target[1] != '\\'), "a redirect to another host");
    for (unsigned char c : target) Check(c >= 0x20 && c != 0x7f, "a control character in a redirect");
  }
  (void)HostAllowed(parts[0], {parts[1]}, SplitNameList(parts[2]));
  (void)HostNameOf(parts[0]);
  (void)IsLoopbackPeer(parts[0]);
  (void)BasicAdminPassword(parts[0]);
  (void)CookieValue(parts[0], "trawl_session");
  (void)IsAdminPasswordHash(parts[0]);
}

std::vector<FuzzBytes> FuzzSeeds() {
  return {
      FuzzSeedText("GET / HTTP/1.1\r\nHost: 127.0.0.1:8040\r\n\r\n"),
      FuzzSeedText("POST /config/post.dws HTTP/1.1\r\nContent-Length: 6\r\n\r\nport=1GET / HTTP/1.1\n\n"),
      FuzzSeedText("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
      FuzzSeedText(std::string("http://127.0.0.1:8040/config/user.html?u=a\0http://evil.example/\0127.0.0.1:8040", 74)),
      FuzzSeedText(std::string("https://[::1]:8040\0\0[::1]:8040", 30)),
      FuzzSeedText("//evil.example/x"),
      FuzzSeedText("Basic YWRtaW46czNjcmV0"),
      FuzzSeedText("a=1; trawl_session=abc; b"),
      FuzzSeedText("pbkdf2-sha256$1000$c2FsdHNhbHRzYWx0c2FsdA==$MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDE="),
  };
}
