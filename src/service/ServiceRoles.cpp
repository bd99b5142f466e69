// The command-line roles over the platform's registry and service manager.
#include "service/ServiceRoles.h"

#include <signal.h>

#include <iostream>

#include "monitor/UnitSvcControl.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/System.h"
#include "service/ProcessRoles.h"
#include "settings/UnitTrawlSettings.h"

namespace {

struct TControlContext {
  TControlContext() {
    // The control routines read a damaged settings file as "not installed" and would
    // end silently with 0 (package removal would then leave the service running): read
    // it once here, so its error reaches the top level and the exit code is 1.
    registry->KeyExists(platform::ServiceKey(kServiceName));
  }
  std::unique_ptr<platform::Registry> registry = platform::OpenRegistryFile(platform::DefaultRegistryPath());
  std::unique_ptr<platform::ServiceManager> manager = platform::OpenServiceManager(*registry);
  TSvcControl control{*manager};
};

}  // namespace

int RunServiceRole(int argc, char** argv, const std::vector<TModuleFactory>& factories) {
  if (HasSwitch(argc, argv, "install")) return RunInstallRole(argc, argv);
  if (HasSwitch(argc, argv, "uninstall")) return RunUninstallRole(argc, argv);

  // The stop signals are taken by sigwait below; blocked before any thread exists, so
  // every module thread inherits the mask and none of them is interrupted. SIGHUP (the
  // terminal of a service run by hand was closed) stops as cleanly as SIGTERM, so the
  // last seconds' connections and traffic are written, not lost.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto registry = platform::OpenRegistryFile(platform::DefaultRegistryPath());
  auto interfaces = platform::OpenSystemInterfaceSource();
  auto reporter = platform::OpenServiceStatusReporter(kServiceName);
  TTrawlmeter service(*registry, *interfaces, platform::DefaultClock(), platform::HomeDir(), factories);

  reporter->Report(platform::ServiceState::StartPending);
  try {
    service.ServiceStart();
  } catch (const std::exception& e) {
    const std::string text = std::string("Service failed on start: ") + e.what();
    platform::SystemLogError(text);
    std::cerr << text << std::endl;
    reporter->Report(platform::ServiceState::Stopped);
    return 1;
  }
  reporter->Report(platform::ServiceState::Running);

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  reporter->Report(platform::ServiceState::StopPending);
  service.ServiceStop();
  reporter->Report(platform::ServiceState::Stopped);
  return 0;
}

int RunInstallRole(int argc, char** argv) {
  TControlContext c;
  return InstallService(*c.manager, *c.registry, c.control, platform::ExecutablePath(), HasSwitch(argc, argv, "silent"),
                        std::cout, std::cerr);
}

int RunUninstallRole(int argc, char** argv) {
  TControlContext c;
  return UninstallService(*c.manager, c.control, HasSwitch(argc, argv, "silent"), std::cout, std::cerr);
}

int RunStartRole() {
  TControlContext c;
  if (c.control.IsNTServiceInstalled()) c.control.StartNTService();
  return 0;
}

int RunStopRole() {
  TControlContext c;
  if (c.control.IsNTServiceInstalled()) c.control.StopNTService();
  return 0;
}

int RunResetRole() {
  auto registry = platform::OpenRegistryFile(platform::DefaultRegistryPath());
  TTrawlSettings::ResetSettings(*registry);
  return 0;
}
