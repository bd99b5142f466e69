// Asking the service manager about the service "Trawlmeter" and starting or stopping
// it from a process that is not the service itself: the "start" and "stop" switches,
// the install and uninstall guards and the monitor window. No routine throws: failures
// read as "not installed" / "not running", or are shown through ShowWarning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class Clock;
class ServiceManager;
}  // namespace platform

constexpr const char* kServiceName = "Trawlmeter";

class TSvcControl {
 public:
  // Shows one warning (caption "Warning"). Command-line roles print it on standard
  // error; the monitor window replaces it with a real dialog.
  using TWarningSink = std::function<void(const std::string& text)>;

  // The manager and clock are used, not owned. Every routine asks the manager anew.
  explicit TSvcControl(platform::ServiceManager& manager);
  TSvcControl(platform::ServiceManager& manager, platform::Clock& clock);

  TWarningSink ShowWarning;
  // Runs between the polls of a start or stop wait, so a window on the calling thread
  // keeps painting and its timers keep firing. Unset: nothing to process.
  std::function<void()> ProcessEvents;
  // Pauses between polls; the real sleep unless a test replaces it (for instance by
  // moving a ManualClock).
  std::function<void(uint32_t ms)> Sleep;

  // The manager can be reached with full access and knows the service.
  bool IsNTServiceInstalled();
  // The manager reports the service as running; every other state, and any failure to
  // ask, is "not running".
  bool IsNTServiceRunning();
  // Start request, then wait up to 3 s for running. A refused request is shown as
  // "The service could not be started. <reason>"; the wait happens all the same.
  void StartNTService();
  // Stop request (its outcome is not examined), then wait up to 3 s for not running.
  void StopNTService();
  // Polls every 100 ms until the state is the wanted one or 3000 ms have passed.
  void WaitForNTServiceState(bool running);

 private:
  bool ManagerReachable();

  platform::ServiceManager& manager_;
  platform::Clock& clock_;
};

// The warning sink of command-line roles: "Warning: <text>" on standard error.
void WarningToStdErr(const std::string& text);
