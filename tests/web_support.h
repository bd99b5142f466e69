// Helpers for the web site's end-to-end tests: a temporary D with the site's folders,
// the web module running on a free loopback port, and a raw HTTP/1.1 client over a
// plain socket, so a test controls every byte of the request (the library's client
// would re-encode targets).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "accounting/TestLogger.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "web/UnitWebAdmin.h"

namespace webtest {

struct HttpAnswer {
  int Status = 0;  // 0 when no answer came
  std::map<std::string, std::string> Headers;  // names lower-cased
  std::string Body;
  std::string Raw;

  bool Has(const std::string& name) const { return Headers.count(name) > 0; }
  std::string Header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? "" : it->second;
  }
};

// A connected TCP socket to 127.0.0.1:port with receive and send timeouts; -1 on error.
inline int ConnectLoopback(int port, int timeoutSeconds = 10) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

inline HttpAnswer ParseAnswer(const std::string& raw) {
  HttpAnswer a;
  a.Raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return a;
  a.Status = std::atoi(raw.c_str() + 9);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.Headers[LowerCase(line.substr(0, colon))] = value;
    }
    pos = eol + 2;
  }
  a.Body = raw.substr(end + 4);
  return a;
}

// Whether raw holds one whole answer: the headers and as many body bytes as they
// announce (a HEAD answer announces a length but carries no body).
inline bool AnswerComplete(const std::string& raw, bool head) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  HttpAnswer a = ParseAnswer(raw);
  if (head || !a.Has("content-length")) return head;
  return raw.size() - (end + 4) >= std::stoul(a.Header("content-length"));
}

// Sends the bytes as they are and reads one answer: until it is complete or the
// server closes the connection.
inline HttpAnswer RawExchange(int port, const std::string& request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return {};
  std::string raw;
  const bool head = request.rfind("HEAD ", 0) == 0;
  if (SendAll(fd, request)) {
    char buf[8192];
    ssize_t n;
    while (!AnswerComplete(raw, head) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ParseAnswer(raw);
}

// A one-shot request: the target is sent unchanged; "Connection: close" is added.
inline HttpAnswer Request(int port, const std::string& method, const std::string& target,
                          const std::string& extraHeaders = "", const std::string& body = "") {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  return RawExchange(port, req);
}

inline HttpAnswer Get(int port, const std::string& target) { return Request(port, "GET", target); }

inline HttpAnswer PostForm(int port, const std::string& target, const std::string& form,
                           const std::string& extraHeaders = "") {
  return Request(port, "POST", target,
                 "Content-Type: application/x-www-form-urlencoded\r\n" + extraHeaders, form);
}

// A temporary D with webfiles/, config/ and reports/, the settings over a memory
// registry (web server on 127.0.0.1, a free port) and the web module itself.
class WebSite {
  std::filesystem::path home_;
  platform::FixedInterfaceSource interfaces_;

 public:
  WebSite() {
    static std::atomic<int> serial{0};
    home_ = std::filesystem::temp_directory_path() /
            ("trawl_web_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(home_);
    for (const char* dir : {"webfiles", "config", "reports"}) std::filesystem::create_directories(home_ / dir);
    platform::InterfaceInfo eth;
    eth.Name = "eth0";
    eth.Description = "Ethernet 00:11:22:33:44:55";
    eth.IpAddress = "192.168.7.2";
    eth.IpMask = "255.255.255.0";
    eth.Gateway = "192.168.7.1";
    interfaces_.Set({eth});
    settings = std::make_unique<TTrawlSettings>(registry, interfaces_, Home());
    settings->BindIpAddress = TextToIp("127.0.0.1");
    settings->BindPort = 0;
    settings->OnChange = [this] { ++reloads; };
  }
  ~WebSite() {
    web.reset();
    std::filesystem::remove_all(home_);
  }

  // D with its trailing "/".
  std::string Home() const { return home_.string() + "/"; }
  void Write(const std::string& relative, const std::string& text) {
    std::filesystem::path p = home_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Copies the product's own site files into D.
  void CopyProductSite() {
    const char* src = std::getenv("TRAWL_SOURCE_DIR");
#ifdef TRAWL_WEB_TEST_SOURCE_DIR
    if (!src) src = TRAWL_WEB_TEST_SOURCE_DIR;
#endif
    ASSERT_NE(src, nullptr) << "TRAWL_SOURCE_DIR is not set";
    for (const char* dir : {"webfiles", "config"})
      std::filesystem::copy(std::filesystem::path(src) / "site" / dir, home_ / dir,
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing);
  }
  void Start() {
    web = std::make_unique<TmodWebAdmin>(*settings, logger, clock, interfaces_);
    port = web->Port();
  }

  platform::MemoryRegistry registry;
  TestLogger logger;
  platform::ManualClock clock{1000, 36526.5};  // 1 January 2000, noon
  std::unique_ptr<TTrawlSettings> settings;
  std::unique_ptr<TmodWebAdmin> web;
  std::atomic<int> reloads{0};
  int port = 0;
};

}  // namespace webtest
