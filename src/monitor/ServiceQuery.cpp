// Service control for the monitor window (see ServiceQuery.h): UnitSvcControl's
// routines over this machine's service manager.
#include "monitor/ServiceQuery.h"

#include "monitor/UnitSvcControl.h"
#include "platform/Process.h"
#include "platform/ServiceManager.h"

#include <cctype>
#include <chrono>

namespace {

// A process of this program with the service switch ("/svc", "-svc", "--svc", any
// letter case) among its arguments.
bool ServiceRunsByHand() {
  for (const auto& argv : platform::CommandLinesOf(kServiceProgramName)) {
    for (size_t i = 1; i < argv.size(); ++i) {
      std::string arg = argv[i];
      size_t dashes = arg.rfind("--", 0) == 0 ? 2 : (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) ? 1 : 0;
      if (!dashes) continue;
      arg = arg.substr(dashes);
      for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (arg == "svc") return true;
    }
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
