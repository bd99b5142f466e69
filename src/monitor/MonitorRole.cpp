// The role of the executable started without a switch: loads the settings for the
// site's address, then shows the monitor window, or, where there is no display or the
// product was built without Qt, prints what the window would show.
#include "monitor/MonitorRole.h"

#include <iostream>
#include <memory>

#include "common/Exceptions.h"
#include "monitor/ServiceQuery.h"
#include "monitor/StatusLogic.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "settings/UnitTrawlSettings.h"
#ifdef TRAWL_HAVE_QT
#include "monitor/UnitStatus.h"
#endif

int RunMonitor(int argc, char** argv) {
  auto registry = platform::OpenRegistryFile(platform::DefaultRegistryPath());
  auto interfaces = platform::OpenSystemInterfaceSource();
  // The window keeps its own settings object for its whole life; only the address is
  // read from it. A settings file that cannot be read ends the role like any top-level
  // error; on a desktop it is shown in a box first.
  std::unique_ptr<TTrawlSettings> settings;
  try {
    settings = std::make_unique<TTrawlSettings>(*registry, *interfaces, platform::HomeDir());
  } catch (const std::exception& e) {
#ifdef TRAWL_HAVE_QT
    ShowMonitorError(argc, argv, ExceptionText(e));
#endif
    throw;
  }
  auto service = OpenServiceQuery(*registry);
  TStatusLogic logic(*service, settings->BindIpAddress.load(), settings->BindPort.load());
#ifdef TRAWL_HAVE_QT
  if (auto code = RunStatusWindow(argc, argv, logic, *service)) return *code;
#else
  (void)argc;
  (void)argv;
#endif
  PrintMonitorStatus(logic, std::cout);
  return 0;
}
