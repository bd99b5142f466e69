// The monitor window's behaviour without any toolkit: the texts it shows, which buttons
// are enabled, the site address built from the settings, and what a click on the link
// or on Reset leads to. The Qt window and the no-display path both draw from it, and
// the tests drive it with a fake service.
#pragma once

#include <cstdint>
#include <string>

// What the window needs of service control. The real one goes through UnitSvcControl;
// tests use a fake.
class TServiceQuery {
 public:
  virtual ~TServiceQuery() = default;
  virtual bool Installed() = 0;
  virtual bool Running() = 0;
  // Whether the service runs on this machine without the service manager knowing (as
  // scripts/run.sh runs it: "trawlmeter /svc" in the foreground).
  virtual bool RunningUnmanaged() { return false; }
  // Both wait (up to 3 s) for the new state and show their own messages.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// The window's fixed texts.
inline constexpr const char* kMonitorTitle = "Trawlmeter Service Monitor";
inline constexpr const char* kStatusNotInstalled = "Trawlmeter service is not installed.";
inline constexpr const char* kStatusRunning = "Trawlmeter service is currently running.";
inline constexpr const char* kStatusStopped = "Trawlmeter service has been stopped.";
inline constexpr const char* kStatusRunningNotInstalled =
    "Trawlmeter service is running (not installed as a service).";
inline constexpr const char* kStatusRunningUnmanaged =
    "Trawlmeter service is running (not started by the service manager).";
inline constexpr const char* kWarnMustBeRunning =
    "The Trawlmeter service must be running before you can access WebAdmin.";
inline constexpr const char* kWarnMustBeStopped =
    "The Trawlmeter service must be stopped before you can reset all settings.";
inline constexpr const char* kAskReset =
    "Are you sure you want to reset all settings back to the default?";
inline constexpr const char* kWarningCaption = "Warning";
inline constexpr const char* kQuestionCaption = "Question";
inline constexpr const char* kWebAdminIntro =
    "WebAdmin reports and configuration can be accessed at this URL:";

// "http://<address>:<port>"; a bind address of 0 (all local addresses) reads as
// 127.0.0.1, since that is where a browser on this machine reaches the site. The port
// is always written out, 80 included.
std::string HttpAddressText(uint32_t bindIpAddress, int32_t bindPort);

// "Ver 1.01" with the locale's decimal separator.
std::string VersionText();

// What one update tick shows.
struct TStatusView {
  std::string StatusText;
  bool StartEnabled = false;
  bool StopEnabled = false;
};

enum class TLinkAction { OpenAddress, WarnMustBeRunning };
enum class TResetAction { WarnMustBeStopped, AskConfirmation };

class TStatusLogic {
 public:
  // The address is fixed here, as the window fixes it when it is created.
  TStatusLogic(TServiceQuery& service, uint32_t bindIpAddress, int32_t bindPort);

  const std::string& HttpAddress() const { return httpAddress_; }

  // The update tick: asks the service's state afresh every time.
  TStatusView Update();
  // The link opens the site only while the service runs.
  TLinkAction LinkClicked();
  // Reset is refused while the service runs; otherwise the user is asked first.
  TResetAction ResetClicked();

  void StartClicked() { service_.Start(); }
  void StopClicked() { service_.Stop(); }

 private:
  bool InstalledAndRunning();
  // Running either way: through the service manager or by hand.
  bool Serving();

  TServiceQuery& service_;
  std::string httpAddress_;
};

#include <iosfwd>

// What the window would show, for a machine without a display: the status text on one
// line and the site address on the next.
void PrintMonitorStatus(TStatusLogic& logic, std::ostream& out);
