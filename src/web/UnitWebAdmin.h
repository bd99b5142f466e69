// The web administration module: the HTTP server on the configured address and port,
// the access rule of AnonAccess, routing to static files, template pages, report pages
// and configuration pages, and the page template every dynamic body is wrapped in.
#pragma once

#include <memory>
#include <string>

#include "web/UnitLiveStatus.h"
#include "web/WebRequest.h"

class TTrawlSettings;
class TEventLogger;
namespace platform {
class Clock;
class InterfaceSource;
}  // namespace platform

// "Trawlmeter WebAdmin 1.01", the Server header of every answer.
extern const char* const kWebAdminServerName;

class TmodWebAdmin {
 public:
  // Logs "WebAdmin Address = a.b.c.d:port", binds the server to BindIpAddress and
  // BindPort of this moment and starts serving on its own threads. When the bind fails
  // it calls logger.LogFatal("HttpServer.Active() <Class> Exception: <message>"). A
  // BindPort of 0 takes a free port (see Port()).
  TmodWebAdmin(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock,
               platform::InterfaceSource& interfaces);
  ~TmodWebAdmin();  // Stop()

  TmodWebAdmin(const TmodWebAdmin&) = delete;
  TmodWebAdmin& operator=(const TmodWebAdmin&) = delete;

  // Stops listening and waits for the connection threads to finish. Idempotent.
  void Stop();
  // The port the server is bound to.
  int Port() const;
  // Where the Now data (kLiveStatusPath) comes from; until set it says unavailable.
  void SetLiveProvider(TLiveProvider provider);

  // The handler for one decoded GET, POST or HEAD request. Errors leave it as
  // exceptions; the HTTP glue answers them with 500 and the message.
  void HttpServerCommandGet(const TWebRequest& request, TWebResponse& response);

  // The template with its eight placeholders filled, the body going in third.
  std::string BuildPage(const std::string& body);
  // D + "webfiles" + the path; "/" stands for "/index.html".
  std::string MapToWebFile(const std::string& path) const;
  // Whether the access rule lets the request through at the current AnonAccess.
  bool AccessAllowed(const std::string& path) const;
  bool IsDynamicRequest(const std::string& path) const;

  // The image cell and the support link for "%links%".
  static std::string BuildLinks();
  // "<b>Trawlmeter 1.01</b>\r\n" for "%sig%".
  static std::string BuildSignature();
  // The MIME type of a lower-cased extension such as ".css"; octet-stream if unknown.
  static std::string MimeType(const std::string& extension);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
