// The service itself: the service object that opens the log file and builds and tears
// down the running system (settings, then the modules in order), the logger that
// writes trawlmeter.log, and the install and uninstall routines with their hooks.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accounting/UnitCustomTypes.h"
#include "settings/UnitTrawlSettings.h"

namespace platform {
class Clock;
class InterfaceSource;
class Registry;
class ServiceManager;
}  // namespace platform
class TSvcControl;

constexpr const char* kServiceDisplayName = "Trawlmeter Internet Reporting";
constexpr const char* kServiceDescription = "Internet traffic logging, analysis and reporting software.";
constexpr const char* kStartBanner = "==================== Trawlmeter Internet Reporting ====================";
constexpr const char* kStoppedLine = "Trawlmeter was stopped";

// A part of the running service that the service object creates at start and tears
// down at stop (the main module, the web module). Stop() finishes its work (the main
// module drains every measurement to the database); the destructor releases the rest.
struct TServiceModule {
  virtual ~TServiceModule() = default;
  virtual void Stop() {}
};
// Makes one module from the shared settings and logger, which outlive it.
using TModuleFactory = std::function<std::unique_ptr<TServiceModule>(TTrawlSettings&, TEventLogger&)>;

class TTrawlmeter;

// The logger of the service role: lines go to the service object's log file (CR LF,
// flushed per line) and to the session log. After ServiceStop has closed the file,
// further lines are dropped (the file is never reopened).
class TEventLoggerImp final : public TEventLogger {
 public:
  explicit TEventLoggerImp(TTrawlmeter& service) : service_(service) {}
  // Throws EInOutError when the file write fails; the line is in the session log then.
  void Log(const std::string& text) override;
  // Stops the modules (web first), writes "[...] (FATAL ERROR) text" to the file, to
  // standard error and to the system log, and ends the process with exit code 1. Other
  // threads' lines are dropped from then on; should tearing down hang, a watchdog ends
  // the process after 10 s all the same.
  [[noreturn]] void LogFatal(const std::string& text) override;

 private:
  std::string Stamp() const;

  TTrawlmeter& service_;
  std::atomic<bool> fatalClaimed_{false};
  std::atomic<bool> fatal_{false};
  std::atomic<std::thread::id> fatalThread_{};
};

class TTrawlmeter {
 public:
  // homeDir is D, ending in "/". The factories run in order at start (main module
  // first, web module second); their modules are stopped and destroyed in reverse.
  TTrawlmeter(platform::Registry& registry, platform::InterfaceSource& interfaces, platform::Clock& clock,
              std::string homeDir, std::vector<TModuleFactory> factories = {});
  ~TTrawlmeter();
  TTrawlmeter(const TTrawlmeter&) = delete;
  TTrawlmeter& operator=(const TTrawlmeter&) = delete;

  // Opens the log (an empty line first when it exists), creates the logger, logs the
  // banner, the operating system line and the start line, loads the settings, then
  // creates the modules. On failure the modules made so far are destroyed and the error
  // is passed on (the caller reports "Service failed on start: ...").
  void ServiceStart();
  // Stops the modules in reverse order, destroys them in that order, logs
  // "Trawlmeter was stopped" and closes the log file.
  void ServiceStop();

  // Valid from ServiceStart on, until the object goes.
  TEventLogger* Logger() { return logger_.get(); }
  TTrawlSettings* Settings() { return settings_.get(); }

  const std::string& LogPath() const { return logPath_; }
  const platform::Clock& Clock() const { return clock_; }

 private:
  friend class TEventLoggerImp;
  // Destroys the modules, last made first; safe from any thread, and more than once.
  void DestroyModules();
  // One line and CR LF, flushed. False when the file is closed; throws EInOutError.
  bool WriteLogLine(const std::string& line);
  // The fatal line's road: the file (once), standard error and the system log.
  void WriteFatalLine(const std::string& line);

  platform::Registry& registry_;
  platform::InterfaceSource& interfaces_;
  platform::Clock& clock_;
  std::string homeDir_;
  std::string logPath_;
  std::vector<TModuleFactory> factories_;

  void CloseLog();

  std::mutex fileLock_;
  std::atomic<std::FILE*> logFile_{nullptr};
  std::atomic<bool> fatalWritten_{false};

  std::unique_ptr<TEventLoggerImp> logger_;
  std::unique_ptr<TTrawlSettings> settings_;
  std::mutex modulesLock_;
  std::vector<std::unique_ptr<TServiceModule>> modules_;
};

// Install: returns the process's exit code. Ends silently with 0 when the service is
// already installed; otherwise registers it (the command is the executable's path),
// runs the after-install hook (ImagePath becomes "\"<path>\" /svc", Description is
// written) and publishes the registration; on a failure after the registration the
// service is removed again. Messages go to out (success) and err (failure) unless
// silent. Throws EOSError when the manager cannot be reached (no rights).
int InstallService(platform::ServiceManager& manager, platform::Registry& registry, TSvcControl& control,
                   const std::string& executablePath, bool silent, std::ostream& out, std::ostream& err);
// Uninstall: 0 silently when not installed; otherwise removes the service (a running
// one is not stopped). Same message rules; throws EOSError without rights.
int UninstallService(platform::ServiceManager& manager, TSvcControl& control, bool silent, std::ostream& out,
                     std::ostream& err);

// The after-install hook on its own: rewrites ImagePath quoted with " /svc" and writes
// Description, in the existing service key. Throws ERegistryException.
void ServiceAfterInstall(platform::Registry& registry);
