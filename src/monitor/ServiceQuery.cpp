// Service control for the monitor window (see ServiceQuery.h): UnitSvcControl's
// routines over this machine's service manager.
#include "monitor/ServiceQuery.h"

#include "monitor/UnitSvcControl.h"
#include "platform/Process.h"
#include "platform/ServiceManager.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/Registry.h"

namespace {

// The settings file a process of the service reads: its TRAWLMETER_REGISTRY, else the
// default; nothing when its environment cannot be read.
std::optional<std::string> RegistryOf(pid_t pid) {
  std::optional<std::string> value = platform::ProcessEnvironmentValue(pid, "TRAWLMETER_REGISTRY");
  if (!value) return std::nullopt;
  return value->empty() ? std::string(platform::kDefaultRegistryFile) : *value;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  return std::filesystem::weakly_canonical(a, ec1) == std::filesystem::weakly_canonical(b, ec2);
}

// A process of this program with the service switch ("/svc", "-svc", "--svc", any
// letter case) among its arguments that serves the same settings as this window: its
// settings file is ours, or, when its environment is not ours to read (a service run
// with sudo), this window reads the default one.
bool ServiceRunsByHand() {
  const std::string ours = platform::DefaultRegistryPath();
  for (const auto& process : platform::CommandLinesOf(kServiceProgramName)) {
    const auto& argv = process.Args;
    bool service = false;
    for (size_t i = 1; i < argv.size() && !service; ++i) {
      std::string arg = argv[i];
      size_t dashes = arg.rfind("--", 0) == 0 ? 2 : (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) ? 1 : 0;
      if (!dashes) continue;
      arg = arg.substr(dashes);
      for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      service = arg == "svc";
    }
    if (!service) continue;
    const std::optional<std::string> theirs = RegistryOf(process.Pid);
    if (theirs ? SameFile(*theirs, ours) : SameFile(ours, platform::kDefaultRegistryFile)) return true;
  }
  return false;
}

class TManagerQuery final : public TSvcControlQuery {
 public:
  explicit TManagerQuery(platform::Registry& registry)
      : manager_(platform::OpenServiceManager(registry)), control_(*manager_) {
    control_.ShowWarning = [this](const std::string& text) {
      if (ShowWarning)
        ShowWarning(text);
      else
        WarningToStdErr(text);
    };
    control_.ProcessEvents = [this] {
      if (ProcessEvents) ProcessEvents();
    };
  }

  bool Installed() override { return control_.IsNTServiceInstalled(); }
  bool Running() override { return control_.IsNTServiceRunning(); }
  // The window asks ten times a second; a look through /proc once a second is enough.
  bool RunningUnmanaged() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLook_ >= std::chrono::seconds(1) || !looked_) {
      looked_ = true;
      lastLook_ = now;
      byHand_ = ServiceRunsByHand();
    }
    return byHand_;
  }
  void Start() override { control_.StartNTService(); }
  void Stop() override { control_.StopNTService(); }

 private:
  std::unique_ptr<platform::ServiceManager> manager_;
  TSvcControl control_;
  bool looked_ = false, byHand_ = false;
  std::chrono::steady_clock::time_point lastLook_;
};

}  // namespace

std::unique_ptr<TSvcControlQuery> OpenServiceQuery(platform::Registry& registry) {
  return std::make_unique<TManagerQuery>(registry);
}
