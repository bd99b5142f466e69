// Service control for the monitor window (see ServiceQuery.h).
#include "monitor/ServiceQuery.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "platform/ServiceManager.h"

namespace {

constexpr const char* kServiceName = "Trawlmeter";

class TManagerQuery final : public TSvcControlQuery {
 public:
  explicit TManagerQuery(platform::Registry& registry) : registry_(registry) {}

  bool Installed() override {
    try {
      auto manager = platform::OpenServiceManager(registry_);
      manager->CheckAccess();
      return manager->IsInstalled(kServiceName);
    } catch (const std::exception&) {
      return false;
    }
  }

  bool Running() override {
    try {
      auto manager = platform::OpenServiceManager(registry_);
      manager->CheckAccess();
      auto state = manager->QueryState(kServiceName);
      return state && *state == platform::ServiceState::Running;
    } catch (const std::exception&) {
      return false;
    }
  }

  void Start() override {
    if (!Installed()) {
      Warn("StartNTService: Unable to get service handle.");
      return;
    }
    try {
      platform::OpenServiceManager(registry_)->Start(kServiceName);
    } catch (const std::exception& e) {
      Warn(std::string("The service could not be started. ") + e.what());
    }
    WaitForState(true);
  }

  void Stop() override {
    if (!Installed()) {
      Warn("StopNTService: Unable to get service handle.");
      return;
    }
    try {
      platform::OpenServiceManager(registry_)->Stop(kServiceName);
    } catch (const std::exception&) {
      // A refused stop is not reported; the state shows it.
    }
    WaitForState(false);
  }

 private:
  void Warn(const std::string& text) {
    if (ShowWarning)
      ShowWarning(text);
    else
      std::cerr << text << std::endl;
  }

  void WaitForState(bool running) {
    const platform::Clock& clock = platform::DefaultClock();
    const uint32_t start = clock.TickCount();
    while (clock.TickCount() - start < 3000 && Running() != running) {
      if (ProcessEvents) ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  platform::Registry& registry_;
};

}  // namespace

std::unique_ptr<TSvcControlQuery> OpenServiceQuery(platform::Registry& registry) {
  return std::make_unique<TManagerQuery>(registry);
}
