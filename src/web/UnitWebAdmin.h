// The web administration module: the HTTP server on the configured address and port,
// the access rule of AnonAccess, routing to static files, template pages, report pages
// and configuration pages, and the page template every dynamic body is wrapped in.
#pragma once

#include <memory>
#include <string>

#include "settings/UnitTrawlSettings.h"
#include "web/WebConnections.h"
#include "web/UnitLiveStatus.h"
#include "web/WebRequest.h"

struct TWebAccess;

class TTrawlSettings;
class TEventLogger;
namespace platform {
class Clock;
class InterfaceSource;
}  // namespace platform

// "Trawlmeter WebAdmin 1.01", the Server header of every answer.
extern const char* const kWebAdminServerName;

// A text as one percent-encoded query value (letters, digits and "/.-_~" stay).
std::string PercentEncodeParam(const std::string& text);

class TmodWebAdmin {
 public:
  // Logs "WebAdmin Address = a.b.c.d:port", binds the server to BindIpAddress and
  // BindPort of this moment and starts serving on its own threads. When the bind fails
  // it calls logger.LogFatal("HttpServer.Active() <Class> Exception: <message>"). A
  // BindPort of 0 takes a free port (see Port()); a BindPort outside 0..65535 is a fatal
  // error too. With WebCertificateFile and WebKeyFile set it serves HTTPS, and files it
  // cannot use are fatal. limits bound the plain-HTTP connections (WebConnections.h).
  TmodWebAdmin(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock,
               platform::InterfaceSource& interfaces, const TConnectionLimits& limits = {});
  ~TmodWebAdmin();  // Stop()

  TmodWebAdmin(const TmodWebAdmin&) = delete;
  TmodWebAdmin& operator=(const TmodWebAdmin&) = delete;

  // Stops listening and waits for the connection threads to finish. Idempotent.
  void Stop();
  // The port the server is bound to.
  int Port() const;
  // Plain-HTTP connections held open now, and the idle keep-alive ones among them (0
  // over HTTPS).
  size_t ConnectionCount() const;
  size_t IdleConnectionCount() const;
  // Where the Now data (kLiveStatusPath) comes from; until set it says unavailable.
  void SetLiveProvider(TLiveProvider provider);

  // The handler for one decoded GET, POST or HEAD request. Errors leave it as
  // exceptions; the HTTP glue answers them with 500 and the message.
  void HttpServerCommandGet(const TWebRequest& request, TWebResponse& response);

  // The template with its eight placeholders filled, the body going in third, as a
  // request with Full Access and no login sees it.
  std::string BuildPage(const std::string& body);
  // The same for a request's own access: "<!--ifaccess:full-->...<!--endif-->" and
  // "<!--ifaccess:reports-->...<!--endif-->" sections of the template show only from
  // that level on, and "%loginlink%" becomes "Log in" or "Log out" as fits.
  std::string BuildPage(const std::string& body, const TWebAccess& access);
  // D + "webfiles" + the path; "/" stands for "/index.html".
  std::string MapToWebFile(const std::string& path) const;
  // Whether the access rule lets an anonymous request through at the current AnonAccess
  // (before the administrator's password and the request's origin are considered).
  bool AccessAllowed(const std::string& path) const;
  // False for a path that is not below "/" or has a ".." piece, at every level.
  static bool PathAllowed(const std::string& path);
  // Whether a level admits the path: Reports everything but "/config/", No Access nothing.
  static bool LevelAdmits(TAnonAccess level, const std::string& path);
  bool IsDynamicRequest(const std::string& path) const;

  // The image cell and the support link for "%links%".
  static std::string BuildLinks();
  // "<b>Trawlmeter 1.01</b>\r\n" for "%sig%".
  static std::string BuildSignature();
  // The MIME type of a lower-cased extension such as ".css"; octet-stream if unknown.
  static std::string MimeType(const std::string& extension);

  struct Impl;

 private:
  // HttpServerCommandGet's answer before the headers that keep pages out of other sites'
  // frames.
  void AnswerRequest(const TWebRequest& request, TWebResponse& response);
  std::unique_ptr<Impl> impl_;
};
