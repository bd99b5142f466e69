// Service control routines over the platform's service manager.
#include "monitor/UnitSvcControl.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "platform/ServiceManager.h"

void WarningToStdErr(const std::string& text) { std::cerr << "Warning: " << text << std::endl; }

// Delegates to the process-wide real clock.
TSvcControl::TSvcControl(platform::ServiceManager& manager) : TSvcControl(manager, platform::DefaultClock()) {}

// Warnings go to standard error unless replaced; ProcessEvents stays unset.
TSvcControl::TSvcControl(platform::ServiceManager& manager, platform::Clock& clock)
    : ShowWarning(WarningToStdErr),
      Sleep([](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      manager_(manager),
      clock_(clock) {}

// Any std::exception from the access check reads as unreachable, which the queries below turn into
// "not installed" or "not running".
bool TSvcControl::ManagerReachable() {
  try {
    manager_.CheckAccess();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TSvcControl::IsNTServiceInstalled() {
  try {
    return ManagerReachable() && manager_.IsInstalled(kServiceName);
  } catch (const std::exception&) {
    return false;
  }
}

bool TSvcControl::IsNTServiceRunning() {
  try {
    if (!ManagerReachable()) return false;
    auto state = manager_.QueryState(kServiceName);
    // An empty state, meaning unknown, counts as not running.
    return state && *state == platform::ServiceState::Running;
  } catch (const std::exception&) {
    return false;
  }
}

void TSvcControl::StartNTService() {
  // Checked first, so without access or without the service no request reaches the manager.
  if (!IsNTServiceInstalled()) {
    ShowWarning("StartNTService: Unable to get service handle.");
    return;
  }
  try {
    manager_.Start(kServiceName);
  } catch (const std::exception& e) {
    // After a refusal the wait still runs; it returns at once when the service is already in the
    // wanted state.
    ShowWarning(std::string("The service could not be started. ") + e.what());
  }
  WaitForNTServiceState(true);
}

void TSvcControl::StopNTService() {
  if (!IsNTServiceInstalled()) {
    ShowWarning("StopNTService: Unable to get service handle.");
    return;
  }
  try {
    manager_.Stop(kServiceName);
  } catch (const std::exception&) {
    // A refused stop is silent; the caller sees the state.
  }
  WaitForNTServiceState(false);
}

void TSvcControl::WaitForNTServiceState(bool running) {
  const uint32_t start = clock_.TickCount();
  // Time before state: at most about thirty polls.
  while (clock_.TickCount() - start < 3000 && IsNTServiceRunning() != running) {
    // Events are processed before each pause, so a calling window stays live through every poll.
    if (ProcessEvents) ProcessEvents();
    Sleep(100);
  }
}
