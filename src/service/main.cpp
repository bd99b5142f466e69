// The process entry: the named marker, then the role chosen by the command line.
#include <algorithm>
#include <exception>
#include <iostream>

#include "service/Replay.h"
#include "monitor/MonitorRole.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Terminal.h"
#include "service/ProcessRoles.h"
#include "service/ServiceModules.h"
#include "service/ServiceRoles.h"
#include "web/PasswordCommand.h"

namespace {

// Everything after the switch: the replay role reads its file and its own switches.
std::vector<std::string> ArgumentsAfterSwitch(int argc, char** argv, const std::string& name) {
  int i = 1;
  while (i < argc && !IsSwitch(argv[i], name)) ++i;
  return std::vector<std::string>(argv + std::min(i + 1, argc), argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
  platform::CreateNamedMarker("KwTrawlmeterMutex10");
  // Tested in this order; the first switch present decides. New roles join here.
  const std::vector<TProcessRole> roles = {
      // "--help" reads as the switch "-help" after its first "-".
      {"help", [](int, char**) { return RunHelpRole(); }},
      {"h", [](int, char**) { return RunHelpRole(); }},
      {"-help", [](int, char**) { return RunHelpRole(); }},
      {"svc", [](int c, char** v) { return RunServiceRole(c, v, ServiceModuleFactories()); }},
      {"install", RunInstallRole},
      {"uninstall", RunUninstallRole},
      {"start", [](int, char**) { return RunStartRole(); }},
      {"stop", [](int, char**) { return RunStopRole(); }},
      {"reset", [](int, char**) { return RunResetRole(); }},
      {"replay", [](int c, char** v) { return RunReplay(ArgumentsAfterSwitch(c, v, "replay")); }},
      {"password",
       [](int, char**) {
         auto registry = platform::OpenRegistryFile(platform::DefaultRegistryPath());
         return SetAdminPasswordCommand(*registry, platform::StdinIsTerminal(), platform::ReadSecretLine,
                                        std::cout, std::cerr);
       }},
  };
  try {
    if (const TProcessRole* role = ChooseRole(roles, argc, argv)) return role->Run(argc, argv);
    return RunMonitor(argc, argv);
  } catch (const std::exception& e) {
    // What no role handled: the system's text, as a top-level error box would show it.
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
