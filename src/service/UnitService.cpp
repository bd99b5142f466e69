// Service start and stop, the log file and its logger, install and uninstall.
#include "service/UnitService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "monitor/UnitSvcControl.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/System.h"

// --- logger ---------------------------------------------------------------

std::string TEventLoggerImp::Stamp() const {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "[" + text.
  std::string stamp = "[";
  stamp += platform::ShortDateTimeText(service_.Clock().Now());
  stamp += "] ";
  return stamp;
}

void TEventLoggerImp::Log(const std::string& text) {
  // Once a fatal error is being handled, only its own thread (tearing the modules
  // down) may still log; the others would wait on Lock for a process that is ending,
  // and a module waiting to join them would never finish.
  if (fatal_.load() && fatalThread_.load() != std::this_thread::get_id()) return;
  std::string line;
  {
    std::lock_guard lock(Lock);
    line = Stamp() + text;
    if (!service_.logFile_.load()) return;  // closed by ServiceStop: dropped, never reopened
    AddSessionLine(line);
    service_.WriteLogLine(line);
  }
}

void TEventLoggerImp::LogFatal(const std::string& text) {
  bool expected = false;
  if (!fatalClaimed_.compare_exchange_strong(expected, true)) {
    // Another thread is already ending the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  fatalThread_.store(std::this_thread::get_id());
  fatal_.store(true);
  Lock.lock();  // held until the process ends
  const std::string line = Stamp() + "(FATAL ERROR) " + text;
  std::thread([this, line] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    service_.WriteFatalLine(line);
    _exit(1);
  }).detach();
  try {
    service_.DestroyModules();
  } catch (...) {
    // Nothing may keep the process from ending.
  }
  service_.WriteFatalLine(line);
  _exit(1);
}

// --- service object -------------------------------------------------------

TTrawlmeter::TTrawlmeter(platform::Registry& registry, platform::InterfaceSource& interfaces,
                         platform::Clock& clock, std::string homeDir, std::vector<TModuleFactory> factories)
    : registry_(registry),
      interfaces_(interfaces),
      clock_(clock),
      homeDir_(std::move(homeDir)),
      logPath_(homeDir_ + "trawlmeter.log"),
      factories_(std::move(factories)) {}

TTrawlmeter::~TTrawlmeter() {
  DestroyModules();
  CloseLog();
}

void TTrawlmeter::CloseLog() {
  std::lock_guard lock(fileLock_);
  if (std::FILE* f = logFile_.exchange(nullptr)) std::fclose(f);
}

bool TTrawlmeter::WriteLogLine(const std::string& line) {
  std::lock_guard lock(fileLock_);
  std::FILE* f = logFile_.load();
  if (!f) return false;
  std::string data = line + "\r\n";
  if (std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fflush(f) != 0) {
    int err = errno;
    std::clearerr(f);
    throw EInOutError("Cannot write to \"" + logPath_ + "\": " + platform::ErrorText(err));
  }
  return true;
}

void TTrawlmeter::WriteFatalLine(const std::string& line) {
  if (fatalWritten_.exchange(true)) return;
  {
    // Not fileLock_: the thread that holds it may be the one that never returns.
    if (std::FILE* f = logFile_.load()) {
      std::string data = line + "\r\n";
      std::fwrite(data.data(), 1, data.size(), f);
      std::fflush(f);
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  platform::SystemLogError(line);
}

void TTrawlmeter::DestroyModules() {
  std::vector<std::unique_ptr<TServiceModule>> doomed;
  {
    std::lock_guard lock(modulesLock_);
    doomed.swap(modules_);
  }
  while (!doomed.empty()) doomed.pop_back();  // the web module goes first
}

void TTrawlmeter::ServiceStart() {
  struct stat st {};
  const bool exists = stat(logPath_.c_str(), &st) == 0;
  {
    std::lock_guard lock(fileLock_);
    // The log names every workstation's sites: a new file is for owner and group
    // only, whatever the umask; an existing one keeps the mode the admin gave it.
    int fd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd >= 0 && !exists) fchmod(fd, 0640);
    std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "ab");
    if (!f) {
      int err = errno;
      if (fd >= 0) close(fd);
      throw EInOutError("Cannot open \"" + logPath_ + "\": " + platform::ErrorText(err));
    }
    logFile_.store(f);
  }
  logger_ = std::make_unique<TEventLoggerImp>(*this);
  // Each run's lines stand apart from the previous run's.
  if (exists) WriteLogLine("");
  logger_->Log(kStartBanner);
  logger_->Log(platform::OperatingSystemLine());
  logger_->Log("Trawlmeter " + platform::FormatLocaleNumber(kTrawlVersion, 2, true) + " is starting...");

  try {
    settings_ = std::make_unique<TTrawlSettings>(registry_, interfaces_, homeDir_);
    for (const auto& factory : factories_) {
      auto module = factory(*settings_, *logger_);
      std::lock_guard lock(modulesLock_);
      modules_.push_back(std::move(module));
    }
  } catch (const std::exception& e) {
    DestroyModules();
    // The system log may be missing (a container); the log file is where one looks.
    try {
      logger_->Log(std::string("Service failed on start: ") + e.what());
    } catch (const std::exception&) {
    }
    throw;
  }
}

void TTrawlmeter::ServiceStop() {
  std::vector<TServiceModule*> order;
  {
    std::lock_guard lock(modulesLock_);
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) order.push_back(it->get());
  }
  for (TServiceModule* m : order) {
    try {
      m->Stop();
    } catch (const std::exception& e) {
      if (logger_) logger_->Log("TTrawlmeter.ServiceStop() " + ExceptionText(e));
    }
  }
  DestroyModules();
  if (logger_) logger_->Log(kStoppedLine);
  CloseLog();
}

// --- install and uninstall ------------------------------------------------

void ServiceAfterInstall(platform::Registry& registry) {
  const std::string key = platform::ServiceKey(kServiceName);
  std::string image;
  if (auto v = registry.ReadValue(key, "ImagePath"); v && std::holds_alternative<std::string>(*v))
    image = std::get<std::string>(*v);
  registry.WriteValues(key, {{"ImagePath", "\"" + image + "\" /svc"}, {"Description", std::string(kServiceDescription)}});
}

int InstallService(platform::ServiceManager& manager, platform::Registry& registry, TSvcControl& control,
                   const std::string& executablePath, bool silent, std::ostream& out, std::ostream& err) {
  if (control.IsNTServiceInstalled()) return 0;  // before-install hook
  manager.CheckAccess();                           // no rights: the caller's top level reports it
  try {
    manager.Create({kServiceName, kServiceDisplayName, executablePath, true});
    try {
      ServiceAfterInstall(registry);
      manager.Publish(kServiceName);
    } catch (...) {
      try {
        manager.Delete(kServiceName);
      } catch (const std::exception&) {
      }
      throw;
    }
  } catch (const std::exception& e) {
    if (!silent)
      err << "Service \"" << kServiceDisplayName << "\" failed to install with error: \"" << e.what() << "\""
          << std::endl;
    return 1;
  }
  if (!silent) out << "Service installed successfully" << std::endl;
  return 0;
}

int UninstallService(platform::ServiceManager& manager, TSvcControl& control, bool silent, std::ostream& out,
                     std::ostream& err) {
  if (!control.IsNTServiceInstalled()) return 0;  // before-uninstall hook
  manager.CheckAccess();
  try {
    manager.Delete(kServiceName);
  } catch (const std::exception& e) {
    if (!silent)
      err << "Service \"" << kServiceDisplayName << "\" failed to uninstall with error: \"" << e.what() << "\""
          << std::endl;
    return 1;
  }
  if (!silent) out << "Service uninstalled successfully" << std::endl;
  return 0;
}
