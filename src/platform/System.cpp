// Machine and process facts, the system log and the named marker.
#include "platform/System.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <semaphore.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

// readlink does not add a terminating NUL, so the string is built from the returned length n; a
// failed read gives "".
std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string HomeDir() {
  std::string dir;
  if (const char* home = std::getenv("TRAWLMETER_HOME"); home && *home) {
    dir = home;
  } else {
    dir = ExecutablePath();
    // Keeps everything up to and including the last slash: "/opt/trawl/bin/trawlmeter" gives
    // "/opt/trawl/bin/". An empty path has no slash, npos + 1 wraps to 0, and everything is
    // erased.
    dir.erase(dir.find_last_of('/') + 1);
  }
  // Adds the slash an override may lack ("/srv/trawl" becomes "/srv/trawl/"), and turns an empty
  // result into "/".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string HostName() {
  // The zeroed buffer and the size passed one short of it leave a terminating NUL even when the
  // name fills the space.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string OperatingSystemLine() {
  utsname u{};
  if (uname(&u) != 0) return "Operating System: unknown";
  return std::string("Operating System: ") + u.sysname + " (" + u.machine + ") " + u.release +
         " Build " + u.version;
}

std::string ErrorText(int errnum) {
  char buf[512];
  // The GNU form of strerror_r may return a static string instead of filling buf, so the result is
  // read through text.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text).substr(0, 512);
}

void SystemLogError(const std::string& text) {
  openlog("Trawlmeter", LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
}

void ReleaseFreeMemory() { malloc_trim(0); }

void CreateNamedMarker(const std::string& name) {
  // Created and kept open for the life of the process; nobody asks whether it existed.
  static sem_t* marker = nullptr;
  std::string semName = "/" + name;
  marker = sem_open(semName.c_str(), O_CREAT, 0644, 1);
  (void)marker;
}

}  // namespace platform
