// Facts about the machine and the process: the folder of the executable (D), the host
// name, the operating system's version line, and the system log.
#pragma once

#include <string>

namespace platform {

// D: TRAWLMETER_HOME when set, else the folder of /proc/self/exe; always ends in "/".
std::string HomeDir();
// The executable's full path (/proc/self/exe).
std::string ExecutablePath();
// The machine's network name, at most 255 characters.
std::string HostName();
// "Operating System: <sysname> (<machine>) <release> Build <version>" from uname.
std::string OperatingSystemLine();
// The system's message text for an errno value, at most 512 characters.
std::string ErrorText(int errnum);

// The system log (syslog, ident "Trawlmeter"), standing in for the event log.
void SystemLogError(const std::string& text);

// Hands memory that the process has freed back to the system (malloc_trim): after a
// burst of work on many threads the allocator keeps it in per-thread arenas otherwise.
void ReleaseFreeMemory();

// A named marker that exists while the process lives (a POSIX semaphore); nobody tests it.
void CreateNamedMarker(const std::string& name);

}  // namespace platform
