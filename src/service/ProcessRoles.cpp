// Switch matching for the process entry.
#include "service/ProcessRoles.h"

#include "common/UnitMisc.h"

bool IsSwitch(const std::string& arg, const std::string& name) {
  return arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameText(arg.substr(1), name);
}

bool HasSwitch(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i)
    if (IsSwitch(argv[i], name)) return true;
  return false;
}

std::vector<std::string> SwitchArguments(int argc, char** argv, const std::string& name) {
  std::vector<std::string> out;
  int i = 1;
  while (i < argc && !IsSwitch(argv[i], name)) ++i;
  for (++i; i < argc; ++i) {
    std::string arg = argv[i];
    // An absolute path is an argument, not a switch.
    if (!arg.empty() && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos))) break;
    out.push_back(arg);
  }
  return out;
}

const TProcessRole* ChooseRole(const std::vector<TProcessRole>& table, int argc, char** argv) {
  for (const auto& role : table)
    if (HasSwitch(argc, argv, role.Switch)) return &role;
  return nullptr;
}
