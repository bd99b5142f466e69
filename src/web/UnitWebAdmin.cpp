// The web administration module over cpp-httplib: binding, the request handler with its
// access rule and routing, static files, and the page template.
#include "web/UnitWebAdmin.h"

#include <sys/socket.h>

#include <httplib.h>
#include <openssl/err.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "accounting/UnitCustomTypes.h"
#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FileUtil.h"
#include "platform/System.h"
#include "settings/UnitTrawlSettings.h"
#include "web/UnitDispatchConfig.h"
#include "web/UnitDispatchReport.h"
#include "web/WebConnections.h"
#include "web/WebGuard.h"
#include "web/WebLogin.h"

const char* const kWebAdminServerName = "Trawlmeter WebAdmin 1.01";

namespace {

constexpr const char* kSupportPage = "/help.html";

// Over HTTPS the library serves each connection on a worker of its own, idle keep-alive
// ones included, so that pool is sized well beyond what a few administrators' browsers
// use. (Plain HTTP goes through TWebConnections, whose limits are TConnectionLimits.)
constexpr size_t kWorkerThreads = 64;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;
constexpr time_t kKeepAliveSeconds = 5;
constexpr size_t kKeepAliveRequests = 100;
// Forms are a few hundred bytes; nothing on the site takes uploads.
constexpr size_t kPayloadLimit = 1024 * 1024;

// The library's listening socket, reachable so its backlog can be widened: the
// library listens with a queue of 5, which a burst of browser connections overflows
// (the client then waits a second for its retry).
template <class Base>
class TrawlServer : public Base {
 public:
  using Base::Base;
  void WidenBacklog() {
    socket_t sock = this->svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }
};
using TrawlHttpsServer = TrawlServer<httplib::SSLServer>;

// The status of the answer the library wrote last on this thread.
thread_local int t_lastStatus = 0;

// The library's accept loop hands each connection to TWebConnections at once; the
// library's own request handling then runs on a whole request that is already in
// memory, so slow clients never hold a worker (see WebConnections.h).
class TrawlHttpServer final : public TrawlServer<httplib::Server> {
 public:
  explicit TrawlHttpServer(const TConnectionLimits& limits)
      : connections_(limits, [this](httplib::Stream& stream, bool close, bool& closed) {
          return Serve(stream, close, closed);
        }) {
    // Accepting only queues the socket for the event loop; nothing there blocks.
    new_task_queue = [] { return new InlineTaskQueue; };
    set_logger([](const httplib::Request&, const httplib::Response& res) { t_lastStatus = res.status; });
  }
  void StopConnections() { connections_.Stop(); }
  size_t ConnectionCount() { return connections_.ConnectionCount(); }
  size_t IdleCount() { return connections_.IdleCount(); }

 private:
  class InlineTaskQueue final : public httplib::TaskQueue {
   public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
  };

  bool process_and_close_socket(socket_t sock) override {
    connections_.Add(sock);
    return true;
  }

  bool Serve(httplib::Stream& stream, bool close, bool& closed) {
    t_lastStatus = 0;
    const bool ok = process_request(stream, close, closed, nullptr);
    // After a request the library could not read, what follows on the connection is
    // not known to be a request.
    return ok && t_lastStatus != 400 && t_lastStatus != 413 && t_lastStatus != 414 && t_lastStatus != 431;
  }

  TWebConnections connections_;
};

// OpenSSL's reason for the last failure, or a general text.
std::string TlsErrorText() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "the files cannot be read as a PEM certificate and its private key";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for the present moment.
std::string HttpDateNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{now - day};
  const weekday wd{day};
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02ld:%02ld:%02ld GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  return buf;
}

// A static file's bytes; nothing when there is no such regular file. A file that is
// there but cannot be read is an error (the request is answered with 500).
std::optional<std::string> ReadFileBytes(const std::string& fileName) {
  std::string bytes;
  const int err = platform::ReadRegularFile(fileName, bytes);
  if (err == 0) return bytes;
  if (err == ENOENT || err == ENOTDIR || err == EISDIR || err == ENODEV) return std::nullopt;
  throw EInOutError("Cannot open file \"" + fileName + "\". " + platform::ErrorText(err));
}

// An error text as the browser may see it: the site's folder on the server's disk is
// left out of the file names it quotes.
std::string WithoutHomeDir(std::string text, const std::string& homeDir) {
  if (homeDir.empty()) return text;
  size_t pos;
  while ((pos = text.find(homeDir)) != std::string::npos) text.erase(pos, homeDir.size());
  return text;
}

bool IsFormPost(const httplib::Request& req) {
  return StartsWith(LowerCase(req.get_header_value("Content-Type")), "application/x-www-form-urlencoded");
}

}  // namespace

struct TmodWebAdmin::Impl {
  Impl(TTrawlSettings& s, TEventLogger& l, const platform::Clock& c, platform::InterfaceSource& i)
      : settings(s),
        logger(l),
        clock(c),
        interfaces(i),
        config(s, i),
        reports(s, s.HomeDir(), c),
        login(s, l, c),
        live([&s] { return s.Database(); }) {}

  TTrawlSettings& settings;
  TEventLogger& logger;
  const platform::Clock& clock;
  platform::InterfaceSource& interfaces;
  TDispatchConfig config;
  TmodDispatchReport reports;
  TWebLogin login;
  TLiveStatus live;
  // The plain or the TLS server, by the settings at start.
  std::unique_ptr<httplib::Server> server;
  bool https = false;
  TConnectionLimits limits;
  std::thread listener;
  std::atomic<bool> listenerDone{false};
  std::mutex stopLock;
  int port = 0;
};

TmodWebAdmin::TmodWebAdmin(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock,
                           platform::InterfaceSource& interfaces, const TConnectionLimits& limits)
    : impl_(std::make_unique<Impl>(settings, logger, clock, interfaces)) {
  impl_->limits = limits;
  impl_->limits.MaxBodyBytes = kPayloadLimit;
  const std::string address = IpToText(settings.BindIpAddress.load());
  const int port = settings.BindPort.load();
  if (port < 0 || port > 65535) {
    EOSError error("The port " + std::to_string(port) + " of the web site is out of range (1 to 65535, or 0 for "
                   "any free port).");
    logger.LogFatal("HttpServer.Active() " + ExceptionText(error));
  }
  const std::string certificate = settings.WebCertificateFile();
  const std::string key = settings.WebKeyFile();
  if (certificate.empty() != key.empty()) {
    EInOutError error("HTTPS needs both a certificate file and a key file; only one is set.");
    logger.LogFatal("HttpServer.Active() " + ExceptionText(error));
  }
  if (!certificate.empty()) {
    ERR_clear_error();
    auto tls = std::make_unique<TrawlHttpsServer>(certificate.c_str(), key.c_str());
    if (!tls->is_valid()) {
      EInOutError error("The certificate \"" + certificate + "\" and key \"" + key +
                      "\" cannot be used: " + TlsErrorText());
      logger.LogFatal("HttpServer.Active() " + ExceptionText(error));
    }
    impl_->server = std::move(tls);
    impl_->https = true;
  } else {
    impl_->server = std::make_unique<TrawlHttpServer>(impl_->limits);
  }
  auto& server = *impl_->server;
  const std::string scheme = impl_->https ? " (HTTPS)" : "";
  // The line shows the port the server binds: a configured one before binding (so a
  // failure follows its address), a free one chosen for 0 once it is known.
  if (port != 0) logger.Log("WebAdmin Address = " + address + ":" + std::to_string(port) + scheme);

  if (impl_->https) server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_read_timeout(kReadTimeoutSeconds);
  server.set_write_timeout(kWriteTimeoutSeconds);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_payload_max_length(kPayloadLimit);
  // The library writes the headers and the body of an answer separately; without
  // this, the body waits for the client's delayed acknowledgement (about 40 ms).
  server.set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which would let a second server bind
  // the same port and silently share the traffic; a taken port must fail the start.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    TWebRequest request;
    request.Method = req.method;
    request.Target = req.target;
    request.Path = DecodeRequestPath(req.target);
    const size_t query = req.target.find('?');
    std::string paramText = query == std::string::npos ? "" : req.target.substr(query + 1);
    if (IsFormPost(req))
      paramText = paramText.empty() ? req.body : req.body + "&" + paramText;
    request.Params = DecodeParams(paramText);
    request.Referer = req.get_header_value("Referer");
    request.RemoteAddr = req.remote_addr;
    request.Host = req.get_header_value("Host");
    request.Origin = req.get_header_value("Origin");
    request.Cookie = req.get_header_value("Cookie");
    request.Authorization = req.get_header_value("Authorization");
    request.Https = impl_->https;

    TWebResponse response;
    try {
      HttpServerCommandGet(request, response);
    } catch (const std::exception& e) {
      // The message is shown as text, never interpreted as markup: it may quote what
      // the request sent.
      res.status = 500;
      res.set_header("Server", kWebAdminServerName);
      res.set_content(WithoutHomeDir(e.what(), impl_->settings.HomeDir()), "text/plain; charset=utf-8");
      return;
    } catch (...) {
      res.status = 500;
      res.set_header("Server", kWebAdminServerName);
      res.set_content("Unknown error", "text/plain; charset=utf-8");
      return;
    }
    res.status = response.Status;
    for (const auto& [name, value] : response.Headers) res.set_header(name, value);
    if (response.Status >= 300 && response.Status < 400) res.set_header("Location", response.Location);
    if (response.ContentType.empty())
      res.body = std::move(response.Body);
    else
      res.set_content(std::move(response.Body), response.ContentType.c_str());
  };
  // "[\s\S]*" rather than ".*": a decoded path may hold line breaks.
  server.Get(R"([\s\S]*)", handler);
  server.Post(R"([\s\S]*)", handler);

  bool bound;
  errno = 0;  // the library reports no reason; what the failing call left is the one
  if (port == 0) {
    int chosen = server.bind_to_any_port(address);
    bound = chosen > 0;
    impl_->port = chosen;
  } else {
    bound = server.bind_to_port(address, port);
    impl_->port = port;
  }
  if (!bound) {
    const int err = errno;
    EOSError error("Could not bind socket to " + address + ":" + std::to_string(port) + ". " +
                   (err ? platform::ErrorText(err) : std::string("The address cannot be used.")));
    logger.LogFatal("HttpServer.Active() " + ExceptionText(error));
  }
  if (port == 0) logger.Log("WebAdmin Address = " + address + ":" + std::to_string(impl_->port) + scheme);
  if (impl_->https)
    static_cast<TrawlHttpsServer&>(server).WidenBacklog();
  else
    static_cast<TrawlHttpServer&>(server).WidenBacklog();
  impl_->listener = std::thread([this] {
    impl_->server->listen_after_bind();
    impl_->listenerDone = true;
  });
  // The library ignores a stop() that comes before its loop has started, so the
  // constructor returns only once the server is serving.
  while (!server.is_running() && !impl_->listenerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TmodWebAdmin::~TmodWebAdmin() { Stop(); }

void TmodWebAdmin::Stop() {
  std::lock_guard lock(impl_->stopLock);
  if (!impl_->listener.joinable()) return;
  impl_->server->stop();
  impl_->listener.join();
  if (!impl_->https) static_cast<TrawlHttpServer&>(*impl_->server).StopConnections();
}

int TmodWebAdmin::Port() const { return impl_->port; }

size_t TmodWebAdmin::ConnectionCount() const {
  return impl_->https ? 0 : static_cast<TrawlHttpServer&>(*impl_->server).ConnectionCount();
}

size_t TmodWebAdmin::IdleConnectionCount() const {
  return impl_->https ? 0 : static_cast<TrawlHttpServer&>(*impl_->server).IdleCount();
}

void TmodWebAdmin::SetLiveProvider(TLiveProvider provider) { impl_->live.SetProvider(std::move(provider)); }

std::string TmodWebAdmin::BuildLinks() {
  return std::string("<img src=\"/icon_support.gif\" width=\"16\" height=\"16\" alt=\"\"></td>\r\n") +
         "<td>&nbsp;<a href=\"" + kSupportPage + "\" target=\"_blank\">Online Support</a>";
}

std::string TmodWebAdmin::BuildSignature() { return "<b>Trawlmeter 1.01</b>\r\n"; }

std::string TmodWebAdmin::MimeType(const std::string& extension) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".css", "text/css"},          {".js", "text/javascript"},
      {".txt", "text/plain"},        {".xml", "text/xml"},
      {".csv", "text/csv"},          {".json", "application/json"},
      {".gif", "image/gif"},         {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},       {".bmp", "image/bmp"},
      {".pdf", "application/pdf"},   {".zip", "application/zip"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".dws", "text/plain"},
  };
  auto it = kTypes.find(extension);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string TmodWebAdmin::MapToWebFile(const std::string& path) const {
  // The platform's separator is "/" already, so the path goes in as it stands.
  return impl_->settings.HomeDir() + "webfiles" + (path == "/" ? "/index.html" : path);
}

namespace {

// The extension of the file name: from its last "." on, lower-cased; "" if none.
std::string ExtensionOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return LowerCase(fileName.substr(dot));
}

}  // namespace

bool TmodWebAdmin::IsDynamicRequest(const std::string& path) const {
  return StartsWith(path, "/reports/") || StartsWith(path, "/config/") ||
         ExtensionOf(MapToWebFile(path)) == ".html";
}

bool TmodWebAdmin::PathAllowed(const std::string& path) {
  // A path that does not begin with "/" (an absolute URI, "*") would be glued onto the
  // folder name and name a file beside "webfiles"; none is part of the site.
  if (!StartsWith(path, "/")) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool TmodWebAdmin::LevelAdmits(TAnonAccess level, const std::string& path) {
  switch (level) {
    case aaFullAccess:
      return true;
    case aaReports:
      return !StartsWith(path, "/config/");
    default:
      return false;
  }
}

bool TmodWebAdmin::AccessAllowed(const std::string& path) const {
  return PathAllowed(path) && LevelAdmits(impl_->settings.AnonAccess.load(), path);
}

namespace {

bool IsRegularFile(const std::string& fileName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(fileName, ec);
}

// Whether an answer of this content type can show as a page (HTML, SVG, text, PDF and
// anything unknown can); see HttpServerCommandGet.
bool MayShowAsPage(const std::string& contentType) {
  static const char* const kNoPage[] = {"text/css",   "text/javascript", "application/json", "text/csv",
                                        "image/gif",  "image/png",       "image/jpeg",       "image/x-icon",
                                        "image/webp", "image/bmp",       "font/"};
  for (const char* type : kNoPage)
    if (contentType.rfind(type, 0) == 0) return false;
  return true;
}

// The requests that change something: they must come from one of the site's own pages
// (or from no page at all, as a script's do).
bool ChangesSomething(const TWebRequest& request) {
  return request.Path == "/config/post.dws" || request.Path == TWebLogin::kPasswordPath ||
         request.Path == TWebLogin::kLogoutPath || (request.Path == TWebLogin::kLoginPath && request.Method == "POST");
}

std::string ReasonBody(const std::string& heading, const std::string& text, const std::string& extraHtml = "") {
  return "<h1>" + heading + "</h1>\r\n<p class=\"error\">" + HtmlEscape(text) + "</p>\r\n" + extraHtml;
}

// "/login.dws?redirect=<the request's own path and query>".
std::string LoginLink(const TWebRequest& request) {
  std::string target = request.Target.empty() || request.Target.front() != '/' ? "/" : request.Target;
  return "<p><a href=\"/login.dws?redirect=" + HtmlEscape(PercentEncodeParam(target)) + "\">Log in</a></p>\r\n";
}

}  // namespace

std::string PercentEncodeParam(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void TmodWebAdmin::HttpServerCommandGet(const TWebRequest& request, TWebResponse& response) {
  AnswerRequest(request, response);
  // No other site may show these pages in a frame of its own, where a visitor's clicks
  // could be steered onto the site's buttons. A style sheet, script, raster image, font
  // or data file is no page to click on and goes without (fewer headers on the answers
  // a page load asks for most).
  if (MayShowAsPage(response.ContentType)) {
    response.Headers["X-Frame-Options"] = "SAMEORIGIN";
    response.Headers["Content-Security-Policy"] = "frame-ancestors 'self'";
  }
}

void TmodWebAdmin::AnswerRequest(const TWebRequest& request, TWebResponse& response) {
  response.Headers["Server"] = kWebAdminServerName;
  const std::string& path = request.Path;
  const TWebAccess access = impl_->login.Identify(request);
  auto answer = [&](int status, const std::string& body) {
    response.Status = status;
    response.ContentType = "text/html";
    response.Headers["Cache-Control"] = "no-cache";
    response.Body = BuildPage(body, access);
  };

  if (!PathAllowed(path)) return answer(403, ReasonBody("Refused", "This address is not part of the site."));
  // While no password guards the site, a page of another site could reach it through a
  // DNS name of its own that points here; such a name is not one of ours.
  // (The names are worked out only for a Host that is not an address or localhost.)
  if (access.State == TLoginState::NoPassword && !HostAllowed(request.Host, {}, {}) &&
      !HostAllowed(request.Host, {LowerCase(GetComputerNameText())}, SplitNameList(impl_->settings.WebAllowedHosts())))
    return answer(403, ReasonBody("Refused", "This site answers only to its own addresses and names while no "
                                             "administrator password is set. Open it by the machine's address, "
                                             "or add the name to the allowed host names in the settings."));
  if (access.RefusalStatus != 0) {
    if (access.RefusalStatus == 401) response.Headers["WWW-Authenticate"] = "Basic realm=\"Trawlmeter\", charset=\"UTF-8\"";
    return answer(access.RefusalStatus, ReasonBody("Refused", access.Refusal));
  }
  if (ChangesSomething(request) &&
      RequestOrigin(request.Origin, request.Referer, request.Host, request.Https) == TSiteOrigin::Foreign)
    return answer(403, ReasonBody("Refused", "This change was sent by a page of another site, so it was not "
                                             "made. Make changes from this site's own pages."));
  if (path == TWebLogin::kLoginPath || path == TWebLogin::kLogoutPath) {
    response.Headers["Cache-Control"] = "no-cache";
    const std::string body = impl_->login.Dispatch(request, response, access);
    response.Body = BuildPage(body, access);
    return;
  }
  if (!LevelAdmits(access.Level, path)) {
    if (access.State == TLoginState::Anonymous)
      return answer(403, ReasonBody("Log in", "This page needs the administrator password.", LoginLink(request)));
    if (access.State == TLoginState::NoPassword && !access.Loopback && StartsWith(path, "/config/"))
      return answer(403, ReasonBody("Refused",
                                    "The settings can be changed from this machine only until an administrator "
                                    "password is set. On the machine itself, set one on the settings page "
                                    "(http://127.0.0.1:" + std::to_string(Port()) +
                                        "/config/settings.html) or with the command \"trawlmeter /password\"; "
                                        "then log in here."));
    return answer(403, ReasonBody("Refused", "Anonymous access to this page is switched off in the settings."));
  }

  if (path == kLiveStatusPath) {
    response.Headers["Cache-Control"] = "no-cache";
    response.ContentType = "application/json; charset=utf-8";
    response.Body = impl_->live.Json();
    return;
  }

  if (!IsDynamicRequest(path)) {
    const std::string fileName = MapToWebFile(path);
    std::optional<std::string> bytes = ReadFileBytes(fileName);
    if (!bytes) return answer(404, "<h1>Not found</h1>\r\n");
    response.Headers["Last-Modified"] = HttpDateNow();
    response.Body = std::move(*bytes);
    response.ContentType = MimeType(ExtensionOf(fileName));
    return;
  }

  if (StartsWith(path, "/reports/") && impl_->reports.DispatchCsv(request, response)) return;
  response.Headers["Cache-Control"] = "no-cache";
  std::string body;
  if (StartsWith(path, "/reports/")) {
    if (!IsRegularFile(CollapseSlashes(impl_->settings.HomeDir() + "/" + path)))
      return answer(404, "File does not exist.");
    body = impl_->reports.DispatchReport(request);
  } else if (path == TWebLogin::kPasswordPath) {
    body = impl_->login.Dispatch(request, response, access);
  } else if (StartsWith(path, "/config/")) {
    if (path != "/config/post.dws" && !IsRegularFile(impl_->config.ConfigFileName(path)))
      return answer(404, "File does not exist.");
    body = impl_->config.DispatchConfig(request, response);
    // The delete-user action goes back to the page it came from, if that page is ours.
    if (response.Status == 302) response.Location = SafeRedirect(response.Location, request.Host, request.Https);
  } else {
    if (!IsRegularFile(MapToWebFile(path))) return answer(404, "File does not exist.");
    body = ReadTextFile(MapToWebFile(path));
  }
  response.Body = BuildPage(body, access);
}

namespace {

// Keeps or drops each "<!--ifaccess:LEVEL-->...<!--endif-->" section of the template:
// "full" shows only at Full Access, "reports" from Reports on.
std::string FilterSections(std::string page, TAnonAccess level) {
  static const struct {
    const char* open;
    TAnonAccess least;
  } kSections[] = {{"<!--ifaccess:full-->", aaFullAccess}, {"<!--ifaccess:reports-->", aaReports}};
  static const std::string kEnd = "<!--endif-->";
  for (const auto& section : kSections) {
    const std::string open = section.open;
    size_t pos;
    while ((pos = page.find(open)) != std::string::npos) {
      const size_t end = page.find(kEnd, pos);
      if (end == std::string::npos) {
        page.erase(pos, open.size());
        continue;
      }
      if (level >= section.least) {
        page.erase(end, kEnd.size());
        page.erase(pos, open.size());
      } else {
        page.erase(pos, end + kEnd.size() - pos);
      }
    }
  }
  return page;
}

std::string LoginLinkHtml(TLoginState state) {
  switch (state) {
    case TLoginState::Anonymous:
      return "<a href=\"/login.dws\">Log in</a>";
    case TLoginState::Session:
      return "<a href=\"/logout.dws\">Log out</a>";
    default:
      return "";
  }
}

}  // namespace

std::string TmodWebAdmin::BuildPage(const std::string& body) {
  TWebAccess full;
  full.Level = aaFullAccess;
  return BuildPage(body, full);
}

std::string TmodWebAdmin::BuildPage(const std::string& body, const TWebAccess& access) {
  std::string page = ReadTextFile(impl_->settings.HomeDir() + "webfiles/template.html");
  page = FilterSections(std::move(page), access.Level);
  ReplaceAll(page, "%loginlink%", LoginLinkHtml(access.State));
  const double now = impl_->clock.Now();
  const platform::DateTimeParts parts = platform::DecodeDateTime(now);
  char monthId[16];
  std::snprintf(monthId, sizeof monthId, "%04d%02d", parts.year, parts.month);

  ReplaceAll(page, "%headertitle%",
             std::string("Connected to Trawlmeter WebAdmin 1.01 on ") + HtmlEscape(GetComputerNameText()));
  ReplaceAll(page, "%links%", BuildLinks());
  ReplaceAll(page, "%body%", body);
  ReplaceAll(page, "%sig%", BuildSignature());
  ReplaceAll(page, "%dateid%", std::to_string(static_cast<long long>(std::floor(now))));
  ReplaceAll(page, "%monthid%", monthId);
  if (page.find("%sessionlog%") != std::string::npos)
    ReplaceAll(page, "%sessionlog%", impl_->logger.SessionLogHtml());
  ReplaceAll(page, "%time%", HtmlEscape(platform::LongDateTimeText(now)));
  return page;
}
