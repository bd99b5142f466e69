// The administrator's side of the site: who a request is (a login session's cookie,
// Basic credentials for the user "admin", or nobody), the access level that gives, and
// the pages that change it: "/login.dws", "/logout.dws" and "/config/password.dws".
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "settings/UnitTrawlSettings.h"
#include "web/WebAuth.h"
#include "web/WebRequest.h"

class TEventLogger;
namespace platform {
class Clock;
}

enum class TLoginState { NoPassword, Anonymous, Session, Basic };

struct TWebAccess {
  TAnonAccess Level = aaNoAccess;
  TLoginState State = TLoginState::NoPassword;
  bool Loopback = false;
  // Set when the credentials themselves are refused (a wrong Basic password, or a try
  // before the address's wait is over): answer with this status and reason.
  int RefusalStatus = 0;
  std::string Refusal;
};

class TWebLogin {
 public:
  static constexpr const char* kCookieName = "trawl_session";
  static constexpr const char* kLoginPath = "/login.dws";
  static constexpr const char* kLogoutPath = "/logout.dws";
  static constexpr const char* kPasswordPath = "/config/password.dws";

  TWebLogin(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock);

  // The request's level: Full Access with a live session or the right Basic password;
  // otherwise AnonAccess, but at most Reports unless no password is set and the request
  // comes from the machine itself.
  TWebAccess Identify(const TWebRequest& request);

  // The login, logout and password-change pages. Each returns the body for the page
  // template and may set the status, a cookie and a redirect. The caller has checked
  // that a change comes from this site, and that the password page is admitted.
  std::string Dispatch(const TWebRequest& request, TWebResponse& response, const TWebAccess& access);

  // The form of the login page, sending the browser to redirect afterwards.
  static std::string LoginForm(const std::string& redirect, const std::string& message);

  TWebSessions& Sessions() { return sessions_; }
  TLoginThrottle& Throttle() { return throttle_; }

 private:
  std::string Login(const TWebRequest& request, TWebResponse& response);
  std::string Logout(const TWebRequest& request, TWebResponse& response);
  std::string ChangePassword(const TWebRequest& request, TWebResponse& response);
  // The stored hash, read again from the registry at most every two seconds.
  std::string PasswordHash();
  // Opens a session and hands its cookie to the browser.
  void StartSession(const TWebRequest& request, TWebResponse& response);
  // The password is checked only when the address's wait is over; a failure lengthens
  // it. Returns 0 when it matched, else the status for the refusal, with its reason.
  int CheckPassword(const TWebRequest& request, const std::string& password, std::string& reason);

  TTrawlSettings& settings_;
  TEventLogger& logger_;
  TWebSessions sessions_;
  TLoginThrottle throttle_;
  std::mutex reloadLock_;
  std::chrono::steady_clock::time_point lastReload_{};
};

// The session token of a Cookie header ("" when it holds none).
std::string SessionCookieValue(const std::string& cookieHeader);
