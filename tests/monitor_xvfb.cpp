// A private X display for the monitor window's tests (see monitor_xvfb.h).
#include "monitor_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Walks PATH one ':'-separated entry at a time and returns the first entry holding an executable
// of that name, or an empty string if none does; an unset PATH falls back to "/usr/bin:/bin".
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

}  // namespace

TestXvfb::TestXvfb() {
  const std::string xvfb = FindInPath("Xvfb");
  if (xvfb.empty()) {
    why_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    why_ = "cannot make a pipe for Xvfb";
    return;
  }
  const pid_t pid = fork();
  // Child: its output goes to /dev/null, and Xvfb is told to write its display number to the
  // pipe's write end; 127 is the exit code if exec fails.
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    const std::string fd = std::to_string(fds[1]);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
          "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the write end here lets the read loop see end of file if Xvfb exits without writing.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    why_ = "cannot start Xvfb";
    return;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // Reads byte by byte until newline, end of file, a read error or 15 s of silence, so "99\n"
  // gives ":99".
  while (poll(&pfd, 1, 15000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // pid_ stays -1, so Ok() reports false.
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    why_ = "Xvfb did not start a display";
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
}

TestXvfb::~TestXvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}
