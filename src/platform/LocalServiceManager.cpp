// The local service manager, for machines without systemd: the service runs as a
// detached process and its state lives in "<name>.state" beside the registry file as
// "<State> <pid> <start time>". The service process writes Running and Stopped itself;
// the manager writes StartPending and StopPending and checks the recorded process is
// still alive, so a service that died without a word reads as stopped.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "common/Exceptions.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/System.h"

namespace platform {
namespace {

const char* StateName(ServiceState s) {
  switch (s) {
    case ServiceState::StartPending: return "StartPending";
    case ServiceState::Running: return "Running";
    case ServiceState::StopPending: return "StopPending";
    case ServiceState::Stopped: break;
  }
  return "Stopped";
}

struct StateRecord {
  ServiceState State = ServiceState::Stopped;
  pid_t Pid = 0;
  uint64_t StartTime = 0;
};

class StateFile {
 public:
  StateFile(const std::string& dir, const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    path_ = dir + lower + ".state";
    lockPath_ = path_ + ".lock";
  }
  const std::string& LockPath() const { return lockPath_; }

  // The recorded state as it truly is: a recorded process that has gone is Stopped.
  StateRecord Read() const {
    StateRecord r;
    std::string text;
    if (ReadWholeFile(path_, text) != 0) return r;
    std::istringstream in(text);
    std::string state;
    long pid = 0;
    in >> state >> pid >> r.StartTime;
    r.Pid = static_cast<pid_t>(pid);
    if (state == "StartPending") r.State = ServiceState::StartPending;
    else if (state == "Running") r.State = ServiceState::Running;
    else if (state == "StopPending") r.State = ServiceState::StopPending;
    if (r.State != ServiceState::Stopped &&
        (r.Pid <= 0 || ProcessStartTime(r.Pid) == 0 ||
         (r.StartTime != 0 && ProcessStartTime(r.Pid) != r.StartTime)))
      r = StateRecord{};
    return r;
  }

  int Write(const StateRecord& r) const {
    std::string text = std::string(StateName(r.State)) + " " + std::to_string(r.Pid) + " " +
                       std::to_string(r.StartTime) + "\n";
    return WriteFileAtomic(path_, text, 0644);
  }

 private:
  std::string path_;
  std::string lockPath_;
};

class LocalServiceManager final : public RegisteredServiceManager {
 public:
  LocalServiceManager(Registry& registry, std::string stateDir, std::string registryPath)
      : RegisteredServiceManager(registry), stateDir_(std::move(stateDir)), registryPath_(std::move(registryPath)) {}

  void CheckAccess() override {
    // Full access means we may change the registration and the state: the registry
    // file (or, before it exists, its folder) and the state folder must be writable.
    std::string target = access(registryPath_.c_str(), F_OK) == 0 ? registryPath_ : NearestDir(DirName(registryPath_));
    if (access(target.c_str(), W_OK) != 0) throw EOSError(ErrorText(errno));
    std::string state = NearestDir(stateDir_);
    if (access(state.c_str(), W_OK) != 0) throw EOSError(ErrorText(errno));
  }

  std::optional<ServiceState> QueryState(const std::string& name) override {
    if (!IsInstalled(name)) return std::nullopt;
    StateFile file(stateDir_, name);
    FileLock lock(file.LockPath(), false);
    return file.Read().State;
  }

  void Start(const std::string& name) override {
    RequireInstalled(name);
    auto image = registry_.ReadValue(ServiceKey(name), "ImagePath");
    std::vector<std::string> argv;
    if (image && std::holds_alternative<std::string>(*image)) argv = SplitImagePath(std::get<std::string>(*image));
    if (argv.empty() || argv[0].empty()) throw EOSError("The system cannot find the file specified.");

    StateFile file(stateDir_, name);
    FileLock lock(file.LockPath(), true);
    if (file.Read().State != ServiceState::Stopped)
      throw EOSError("An instance of the service is already running.");
    // Held lock: the new process's own Running report waits until its pid is recorded.
    pid_t pid = SpawnDetached(argv);
    StateRecord r{ServiceState::StartPending, pid, ProcessStartTime(pid)};
    if (r.StartTime == 0) r = StateRecord{};  // ended already; it has nothing to report
    if (int err = file.Write(r)) throw EOSError(ErrorText(err));
  }

  void Stop(const std::string& name) override {
    StateFile file(stateDir_, name);
    FileLock lock(file.LockPath(), true);
    StateRecord r = file.Read();
    if (r.State == ServiceState::Stopped || r.State == ServiceState::StopPending) return;
    if (kill(r.Pid, SIGTERM) != 0) return;
    r.State = ServiceState::StopPending;
    (void)file.Write(r);
  }

 private:
  // The folder itself, or the nearest folder above it that exists (where it would be
  // created).
  static std::string NearestDir(std::string dir) {
    while (!dir.empty() && access(dir.c_str(), F_OK) != 0) {
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      size_t slash = dir.find_last_of('/');
      dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
    }
    return dir.empty() ? "." : dir;
  }

  std::string stateDir_;
  std::string registryPath_;
};

class LocalStatusReporter final : public ServiceStatusReporter {
 public:
  LocalStatusReporter(std::string stateDir, const std::string& name) : file_(stateDir, name) {}

  void Report(ServiceState state) override {
    FileLock lock(file_.LockPath(), true);
    pid_t self = getpid();
    // A copy started by hand while the managed one runs must not take its place.
    StateRecord now = file_.Read();
    if (now.State != ServiceState::Stopped && now.Pid != self) return;
    StateRecord r{state, self, ProcessStartTime(self)};
    if (state == ServiceState::Stopped) r = StateRecord{};
    // Nobody to tell when the folder is not ours (a user running /svc by hand).
    (void)file_.Write(r);
  }

 private:
  StateFile file_;
};

}  // namespace

std::unique_ptr<ServiceManager> OpenLocalServiceManager(Registry& registry, std::string stateDir,
                                                        std::string registryPath) {
  return std::make_unique<LocalServiceManager>(registry, std::move(stateDir), std::move(registryPath));
}

std::unique_ptr<ServiceStatusReporter> OpenLocalStatusReporter(std::string stateDir, const std::string& name) {
  return std::make_unique<LocalStatusReporter>(std::move(stateDir), name);
}

}  // namespace platform
