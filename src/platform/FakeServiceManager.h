// A service manager for tests: registrations go into the given registry as with the
// real backends; states change on a test's clock (start and stop take a set time),
// and access can be denied.
#pragma once

#include <map>
#include <string>

#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace platform {

class FakeServiceManager final : public RegisteredServiceManager {
 public:
  FakeServiceManager(Registry& registry, const Clock& clock) : RegisteredServiceManager(registry), clock_(clock) {}

  bool AccessDenied = false;
  uint32_t StartDelayMs = 0;  // StartPending for this long, then Running
  uint32_t StopDelayMs = 0;   // StopPending for this long, then Stopped
  int StartRequests = 0, StopRequests = 0, Queries = 0;

  void CheckAccess() override {
    if (AccessDenied) throw EOSError("Access is denied.");
  }
  std::optional<ServiceState> QueryState(const std::string& name) override {
    ++Queries;
    if (!IsInstalled(name)) return std::nullopt;
    auto& s = states_[name];
    uint32_t age = clock_.TickCount() - s.since;
    if (s.state == ServiceState::StartPending && age >= StartDelayMs) s.state = ServiceState::Running;
    if (s.state == ServiceState::StopPending && age >= StopDelayMs) s.state = ServiceState::Stopped;
    return s.state;
  }
  void Start(const std::string& name) override {
    ++StartRequests;
    auto state = QueryState(name);
    if (!state) throw EOSError("The specified service does not exist as an installed service.");
    if (*state != ServiceState::Stopped) throw EOSError("An instance of the service is already running.");
    states_[name] = {ServiceState::StartPending, clock_.TickCount()};
  }
  void Stop(const std::string& name) override {
    ++StopRequests;
    auto state = QueryState(name);
    if (state && (*state == ServiceState::Running || *state == ServiceState::StartPending))
      states_[name] = {ServiceState::StopPending, clock_.TickCount()};
  }
  void SetState(const std::string& name, ServiceState state) { states_[name] = {state, clock_.TickCount()}; }

 private:
  struct Entry {
    ServiceState state = ServiceState::Stopped;
    uint32_t since = 0;
  };
  const Clock& clock_;
  std::map<std::string, Entry> states_;
};

}  // namespace platform
