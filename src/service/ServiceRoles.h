// The roles of the executable other than the monitor window: the service run in the
// foreground ("svc"), install, uninstall, start, stop and reset. Each returns the
// process's exit code; errors that reach the top level are the caller's.
#pragma once

#include <vector>

#include "service/UnitService.h"

// "svc": runs the service until SIGTERM or SIGINT, reporting its state to the manager
// (NOTIFY_SOCKET, else the local state file). With "install" or "uninstall" also on the
// command line, those win (install first).
int RunServiceRole(int argc, char** argv, const std::vector<TModuleFactory>& factories);
int RunInstallRole(int argc, char** argv);
int RunUninstallRole(int argc, char** argv);
int RunStartRole();
int RunStopRole();
int RunResetRole();
