// Service control for the monitor window (see ServiceQuery.h): UnitSvcControl's
// routines over this machine's service manager.
#include "monitor/ServiceQuery.h"

#include "monitor/UnitSvcControl.h"
#include "platform/ServiceManager.h"

namespace {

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
  void Start() override { control_.StartNTService(); }
  void Stop() override { control_.StopNTService(); }

 private:
  std::unique_ptr<platform::ServiceManager> manager_;
  TSvcControl control_;
};

}  // namespace

std::unique_ptr<TSvcControlQuery> OpenServiceQuery(platform::Registry& registry) {
  return std::make_unique<TManagerQuery>(registry);
}
