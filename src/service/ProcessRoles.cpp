// Switch matching for the process entry.
#include "service/ProcessRoles.h"

#include <cstdio>

#include "common/UnitMisc.h"

// An argument needs size greater than 1, so "/" or "-" alone is never a switch. Only the first
// character is stripped before the case-ignoring compare, so "--help" matches the name "-help".
bool IsSwitch(const std::string& arg, const std::string& name) {
  return arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameText(arg.substr(1), name);
}

bool HasSwitch(int argc, char** argv, const std::string& name) {
  // The loop starts at 1 because argv[0] is the program itself and never a switch.
  for (int i = 1; i < argc; ++i)
    if (IsSwitch(argv[i], name)) return true;
  return false;
}

std::vector<std::string> SwitchArguments(int argc, char** argv, const std::string& name) {
  std::vector<std::string> out;
  int i = 1;
  while (i < argc && !IsSwitch(argv[i], name)) ++i;
  // If the switch is absent, the scan leaves i equal to argc, and ++i puts it past argc, so
  // nothing is collected and the result is empty.
  for (++i; i < argc; ++i) {
    std::string arg = argv[i];
    // An absolute path is an argument, not a switch.
    if (!arg.empty() && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos))) break;
    out.push_back(arg);
  }
  return out;
}

const TProcessRole* ChooseRole(const std::vector<TProcessRole>& table, int argc, char** argv) {
  // Each role scans the whole command line, so the table's order decides, not the order on the
  // command line.
  for (const auto& role : table)
    if (HasSwitch(argc, argv, role.Switch)) return &role;
  return nullptr;
}

std::string SwitchHelpText() {
  return "Usage: trawlmeter [SWITCH]\n"
         "Switches begin with / or -; letter case does not matter; the first one of this\n"
         "list that is given decides.\n"
         "\n"
         "  /help, -h, --help  print this text\n"
         "  /svc               run the service in the foreground (as the service manager\n"
         "                     starts it); Ctrl+C or SIGTERM stops it\n"
         "  /install           register the service (add /silent to suppress the message)\n"
         "  /uninstall         remove the registration (add /silent as well)\n"
         "  /start, /stop      start or stop the installed service, waiting up to 3 s\n"
         "  /reset             delete all settings; the service takes the defaults at its\n"
         "                     next start\n"
         "  /replay FILE [/localnet A.B.C.D/BITS] [/nodns] [/force]\n"
         "                     feed a pcap capture file through the pipeline into the\n"
         "                     configured database (/force: even a time already stored)\n"
         "  (none)             the monitor window; without a display, the service's\n"
         "                     status and the web site's address\n"
         "\n"
         "Settings: TRAWLMETER_REGISTRY, else /etc/trawlmeter/registry.reg.\n"
         "Files (log, database, site): TRAWLMETER_HOME, else the executable's folder.\n";
}

// The text is written as raw bytes and stdout is flushed before returning, so it is out before the
// process exits with 0.
int RunHelpRole() {
  const std::string text = SwitchHelpText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}
