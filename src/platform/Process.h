// Starting and watching other processes for the service managers: a detached start
// (new session, no terminal, no inherited descriptors), a command run for its output,
// and whether a recorded process is still the one that was started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts argv[0] (a path) with argv as a detached process: a new session, standard
// streams on /dev/null, a clean signal mask, not a child of the caller. Returns its pid
// once it has executed the program; throws EOSError with the system's text when the
// program could not be run.
pid_t SpawnDetached(const std::vector<std::string>& argv);

// Runs a program found on PATH, collects its standard output, and returns its exit
// status (-1 when it could not be run or did not exit normally).
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// The process's start time in clock ticks since boot (/proc/<pid>/stat); 0 when the
// process does not exist or has ended (a zombie counts as ended).
uint64_t ProcessStartTime(pid_t pid);

// Every other process whose program has the given file name (argv[0]'s last path
// part), with its command line. Read from /proc/<pid>/cmdline, which any user may read,
// so it finds processes of other users too (a service started with sudo).
struct ProcessCommand {
  pid_t Pid = 0;
  std::vector<std::string> Args;
};
std::vector<ProcessCommand> CommandLinesOf(const std::string& programName);

// A variable of another process's environment (/proc/<pid>/environ): its value, "" when
// it is not set, nothing when the environment cannot be read (another user's process).
std::optional<std::string> ProcessEnvironmentValue(pid_t pid, const std::string& name);

}  // namespace platform
