// Identifying the administrator, and the login, logout and password-change pages.
#include "web/WebLogin.h"

#include <cmath>

#include "accounting/UnitCustomTypes.h"
#include "common/UnitMisc.h"
#include "web/WebGuard.h"

namespace {

constexpr auto kReloadInterval = std::chrono::seconds(2);

std::string CookieAttributes(bool https) {
  return std::string("; Path=/; HttpOnly; SameSite=Strict") + (https ? "; Secure" : "");
}

std::string Paragraph(const std::string& cls, const std::string& text) {
  return "<p class=\"" + cls + "\">" + HtmlEscape(text) + "</p>\r\n";
}

}  // namespace

std::string SessionCookieValue(const std::string& cookieHeader) {
  return CookieValue(cookieHeader, TWebLogin::kCookieName);
}

TWebLogin::TWebLogin(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock)
    : settings_(settings), logger_(logger), sessions_(clock), throttle_(clock) {}

std::string TWebLogin::PasswordHash() {
  {
    std::lock_guard guard(reloadLock_);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReload_ >= kReloadInterval) {
      lastReload_ = now;
      const std::string before = settings_.AdminPasswordHash();
      settings_.ReloadAdminPasswordHash();
      // A password set, changed or removed elsewhere ends every open session.
      if (settings_.AdminPasswordHash() != before) sessions_.Clear();
    }
  }
  return settings_.AdminPasswordHash();
}

TWebAccess TWebLogin::Identify(const TWebRequest& request) {
  TWebAccess access;
  access.Loopback = IsLoopbackPeer(request.RemoteAddr);
  const bool passwordSet = !PasswordHash().empty();
  access.State = passwordSet ? TLoginState::Anonymous : TLoginState::NoPassword;
  if (passwordSet) {
    if (sessions_.Touch(SessionCookieValue(request.Cookie))) {
      access.State = TLoginState::Session;
    } else if (auto password = BasicAdminPassword(request.Authorization)) {
      std::string reason;
      access.RefusalStatus = CheckPassword(request, *password, reason);
      if (access.RefusalStatus == 0)
        access.State = TLoginState::Basic;
      else
        access.Refusal = reason;
    }
  }
  if (access.State == TLoginState::Session || access.State == TLoginState::Basic) {
    access.Level = aaFullAccess;
  } else {
    access.Level = settings_.AnonAccess.load();
    if ((passwordSet || !access.Loopback) && access.Level == aaFullAccess) access.Level = aaReports;
  }
  return access;
}

int TWebLogin::CheckPassword(const TWebRequest& request, const std::string& password, std::string& reason) {
  const double wait = throttle_.WaitSeconds(request.RemoteAddr);
  if (wait > 0) {
    reason = "Too many wrong passwords from your address. Try again in " +
             std::to_string(static_cast<int>(std::ceil(wait))) + " seconds.";
    return 429;
  }
  if (VerifyAdminPassword(password, settings_.AdminPasswordHash())) {
    throttle_.Succeeded(request.RemoteAddr);
    return 0;
  }
  throttle_.Failed(request.RemoteAddr);
  logger_.Log("Wrong administrator password from " + request.RemoteAddr);
  reason = "The password is wrong.";
  return 401;
}

std::string TWebLogin::LoginForm(const std::string& redirect, const std::string& message) {
  std::string html = "<h1>Log in</h1>\r\n";
  if (!message.empty()) html += Paragraph("error", message);
  html +=
      "<form class=\"settings\" method=\"post\" action=\"/login.dws\">\r\n"
      "  <fieldset>\r\n"
      "    <legend>Administrator</legend>\r\n"
      "    <label for=\"password\">Password</label>\r\n"
      "    <input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" "
      "autofocus>\r\n"
      "    <input type=\"hidden\" name=\"redirect\" value=\"" +
      HtmlEscape(redirect) +
      "\">\r\n"
      "  </fieldset>\r\n"
      "  <div class=\"buttons\"><input type=\"submit\" value=\"Log in\"></div>\r\n"
      "</form>\r\n";
  return html;
}

void TWebLogin::StartSession(const TWebRequest& request, TWebResponse& response) {
  response.Headers["Set-Cookie"] = std::string(kCookieName) + "=" + sessions_.Create() + CookieAttributes(request.Https);
}

std::string TWebLogin::Dispatch(const TWebRequest& request, TWebResponse& response, const TWebAccess&) {
  if (request.Path == kLoginPath) return Login(request, response);
  if (request.Path == kLogoutPath) return Logout(request, response);
  return ChangePassword(request, response);
}

std::string TWebLogin::Login(const TWebRequest& request, TWebResponse& response) {
  const std::string redirect = SafeRedirect(request.Param("redirect"), request.Host, request.Https);
  if (PasswordHash().empty())
    return "<h1>Log in</h1>\r\n" +
           Paragraph("note",
                     "No administrator password is set, so there is nothing to log in with. The settings "
                     "are open from this machine only. Set a password on the settings page opened on the "
                     "machine itself, or with the command \"trawlmeter /password\".");
  if (request.Method != "POST") return LoginForm(redirect, "");

  std::string reason;
  const int status = CheckPassword(request, request.Param("password"), reason);
  if (status != 0) {
    response.Status = status == 401 ? 403 : status;
    if (status == 429)
      response.Headers["Retry-After"] =
          std::to_string(static_cast<int>(std::ceil(throttle_.WaitSeconds(request.RemoteAddr))));
    return LoginForm(redirect, reason);
  }
  StartSession(request, response);
  logger_.Log("Administrator logged in from " + request.RemoteAddr);
  response.Status = 302;
  response.Location = redirect;
  return "";
}

std::string TWebLogin::Logout(const TWebRequest& request, TWebResponse& response) {
  sessions_.Remove(SessionCookieValue(request.Cookie));
  response.Headers["Set-Cookie"] = std::string(kCookieName) + "=; Max-Age=0" + CookieAttributes(request.Https);
  response.Status = 302;
  response.Location = "/";
  return "";
}

std::string TWebLogin::ChangePassword(const TWebRequest& request, TWebResponse& response) {
  const std::string heading = "<h1>Administrator password</h1>\r\n";
  const std::string back = "<p class=\"note\"><a href=\"/config/settings.html\">Back to the settings</a></p>\r\n";
  // A password in a query string would stay in the browser's history and in logs.
  if (request.Method != "POST") {
    response.Status = 400;
    return heading + Paragraph("error", "Change the password with the form on the settings page.") + back;
  }
  if (!PasswordHash().empty()) {
    std::string reason;
    const int status = CheckPassword(request, request.Param("currentpassword"), reason);
    if (status != 0) {
      response.Status = status == 401 ? 403 : status;
      return heading + Paragraph("error", status == 401 ? "The current password is wrong; nothing was changed."
                                                        : reason) +
             back;
    }
  }
  const std::string password = request.Param("newpassword");
  if (password.empty() || password != request.Param("confirmpassword")) {
    response.Status = 400;
    return heading +
           Paragraph("error", password.empty() ? "Enter the new password twice; nothing was changed."
                                               : "The two new passwords differ; nothing was changed.") +
           back;
  }
  settings_.StoreAdminPasswordHash(HashAdminPassword(password));
  // Sessions opened with the old password end; this browser gets a new one.
  sessions_.Clear();
  StartSession(request, response);
  logger_.Log("Administrator password changed from " + request.RemoteAddr);
  response.Status = 302;
  response.Location = "/config/settings.html";
  return "";
}
