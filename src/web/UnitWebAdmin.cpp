// The web administration module over cpp-httplib: binding, the request handler with its
// access rule and routing, static files, and the page template.
#include "web/UnitWebAdmin.h"

#include <sys/socket.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "accounting/UnitCustomTypes.h"
#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/System.h"
#include "settings/UnitTrawlSettings.h"
#include "web/UnitDispatchConfig.h"
#include "web/UnitDispatchReport.h"

const char* const kWebAdminServerName = "Trawlmeter WebAdmin 1.01";

namespace {

constexpr const char* kSupportPage = "/help.html";

// Browsers keep several connections open per site and each one holds a worker while it
// idles, so the pool is sized well beyond what a few administrators' browsers use.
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
class TrawlHttpServer : public httplib::Server {
 public:
  void WidenBacklog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }
};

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

std::string ReadFileBytes(const std::string& fileName) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec))
    throw EInOutError("Cannot open file \"" + fileName + "\". No such file");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EInOutError("Cannot open file \"" + fileName + "\". " + LastErrorText());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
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
        live([&s] { return s.Database(); }) {}

  TTrawlSettings& settings;
  TEventLogger& logger;
  const platform::Clock& clock;
  platform::InterfaceSource& interfaces;
  TDispatchConfig config;
  TmodDispatchReport reports;
  TLiveStatus live;
  TrawlHttpServer HttpServer;
  std::thread listener;
  std::atomic<bool> listenerDone{false};
  std::mutex stopLock;
  int port = 0;
};

TmodWebAdmin::TmodWebAdmin(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock,
                           platform::InterfaceSource& interfaces)
    : impl_(std::make_unique<Impl>(settings, logger, clock, interfaces)) {
  auto& server = impl_->HttpServer;
  const std::string address = IpToText(settings.BindIpAddress.load());
  const int port = settings.BindPort.load();
  logger.Log("WebAdmin Address = " + address + ":" + std::to_string(port));

  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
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

    TWebResponse response;
    try {
      HttpServerCommandGet(request, response);
    } catch (const std::exception& e) {
      // The message is shown as text, never interpreted as markup: it may quote what
      // the request sent.
      res.status = 500;
      res.set_header("Server", kWebAdminServerName);
      res.set_content(e.what(), "text/plain; charset=utf-8");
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
  server.WidenBacklog();
  impl_->listener = std::thread([this] {
    impl_->HttpServer.listen_after_bind();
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
  impl_->HttpServer.stop();
  impl_->listener.join();
}

int TmodWebAdmin::Port() const { return impl_->port; }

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

bool TmodWebAdmin::AccessAllowed(const std::string& path) const {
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
  switch (impl_->settings.AnonAccess.load()) {
    case aaFullAccess:
      return true;
    case aaReports:
      return !StartsWith(path, "/config/");
    default:
      return false;
  }
}

void TmodWebAdmin::HttpServerCommandGet(const TWebRequest& request, TWebResponse& response) {
  response.Headers["Server"] = kWebAdminServerName;
  const std::string& path = request.Path;
  if (!AccessAllowed(path)) {
    response.Status = 403;
    response.ContentType.clear();
    response.Body.clear();
    return;
  }

  if (path == kLiveStatusPath) {
    response.Headers["Cache-Control"] = "no-cache";
    response.ContentType = "application/json; charset=utf-8";
    response.Body = impl_->live.Json();
    return;
  }

  if (!IsDynamicRequest(path)) {
    response.ContentType.clear();
    response.Headers["Last-Modified"] = HttpDateNow();
    const std::string fileName = MapToWebFile(path);
    response.Body = ReadFileBytes(fileName);
    response.ContentType = MimeType(ExtensionOf(fileName));
    return;
  }

  if (StartsWith(path, "/reports/") && impl_->reports.DispatchCsv(request, response)) return;
  response.Headers["Cache-Control"] = "no-cache";
  std::string body;
  if (StartsWith(path, "/reports/"))
    body = impl_->reports.DispatchReport(request);
  else if (StartsWith(path, "/config/"))
    body = impl_->config.DispatchConfig(request, response);
  else
    body = ReadTextFile(MapToWebFile(path));
  response.Body = BuildPage(body);
}

std::string TmodWebAdmin::BuildPage(const std::string& body) {
  std::string page = ReadTextFile(impl_->settings.HomeDir() + "webfiles/template.html");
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
