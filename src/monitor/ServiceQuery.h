// Service control as the monitor window uses it: the four routines of UnitSvcControl
// behind TServiceQuery, with the place where their warnings are shown and the routine
// that keeps the window alive during the start and stop waits left for the window to
// set.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "monitor/StatusLogic.h"

namespace platform {
class Registry;
}

// The service's program file name, as the process list shows it.
inline constexpr const char* kServiceProgramName = "trawlmeter";

class TSvcControlQuery : public TServiceQuery {
 public:
  // Shows one warning (caption "Warning"); standard error until the window sets it.
  std::function<void(const std::string&)> ShowWarning;
  // Runs pending window events between the polls of a start or stop wait.
  std::function<void()> ProcessEvents;
};

// Service control for the service "Trawlmeter" through this machine's service manager,
// whose registrations live in the given registry.
std::unique_ptr<TSvcControlQuery> OpenServiceQuery(platform::Registry& registry);
