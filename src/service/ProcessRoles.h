// The command line's switches and the table of process roles. An argument is a switch
// when it begins with "-" or "/"; it names a switch when the rest equals the name,
// ignoring letter case. Position does not matter and other arguments are ignored. The
// table is tested in order and the first role whose switch is present decides.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TProcessRole {
  std::string Switch;
  // Runs the role; returns the process's exit code. Gets the whole command line so a
  // role can read the arguments that follow its switch.
  std::function<int(int argc, char** argv)> Run;
};

bool IsSwitch(const std::string& arg, const std::string& name);
bool HasSwitch(int argc, char** argv, const std::string& name);
// The arguments after the first occurrence of the switch, up to the next argument
// that begins with "-" or "/" (for roles such as "/replay FILE ...").
std::vector<std::string> SwitchArguments(int argc, char** argv, const std::string& name);
// What /help (also -h and --help) prints: every switch and what it does.
std::string SwitchHelpText();
// The help role: prints SwitchHelpText to standard output; exit code 0.
int RunHelpRole();

// The first role of the table whose switch is on the command line; nullptr for none.
const TProcessRole* ChooseRole(const std::vector<TProcessRole>& table, int argc, char** argv);
