// Detached starts, command runs and process liveness.
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/Exceptions.h"
#include "platform/System.h"

namespace platform {
namespace {

// The pointers point into args' strings, so args must outlive the result unchanged; the trailing
// nullptr ends the list for exec, and building it before fork spares the child any allocation.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Retries after EINTR; any other error or a zero-byte write ends it silently, as the child has no
// way to report that.
void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Everything the descriptor delivers until its end (or an error), then closes it.
std::string ReadToEndAndClose(int fd) {
  // On a read error it returns what was read so far; EINTR only retries.
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// In the forked child only: async-signal-safe calls from here on.
void ResetChild() {
  // A forked child inherits the blocked-signal mask and exec keeps both it and ignored
  // dispositions, so both are reset here for the new program.
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  // Descriptors of the caller (a window's, a test's) are not the service's business.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
}

}  // namespace

// A double fork: the intermediate child starts a session and forks the service, reports the
// service's pid through the pipe and exits; the service runs the program, and the caller waits for
// the intermediate child and then for the pipe to close.
pid_t SpawnDetached(const std::vector<std::string>& args) {
  if (args.empty()) throw EOSError(ErrorText(ENOENT));
  std::vector<char*> argv = ArgvOf(args);
  int fds[2];
  // The write end is close-on-exec, so once the service's exec succeeds the pipe closes and the
  // caller's read ends.
  if (pipe2(fds, O_CLOEXEC) != 0) throw EOSError(ErrorText(errno));

  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    throw EOSError(ErrorText(err));
  }
  if (child == 0) {
    // Report the grandchild's pid ('P'), or why it could not be run ('E').
    ResetChild();
    // The intermediate child becomes the session leader; the service, a child of the leader but
    // not a leader itself, cannot gain a controlling terminal.
    setsid();
    pid_t service = fork();
    if (service < 0) {
      int err = errno;
      WriteAll(fds[1], "E", 1);
      WriteAll(fds[1], &err, sizeof err);
      _exit(1);
    }
    // The intermediate child exits at once, so the service is re-parented away from the caller and
    // is never its child.
    if (service > 0) {
      WriteAll(fds[1], "P", 1);
      WriteAll(fds[1], &service, sizeof service);
      _exit(0);
    }
    // When open returns 0, 1 or 2 that descriptor is now one of the standard streams and must stay
    // open.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    // execv takes argv[0] as a path and does not search PATH.
    execv(argv[0], argv.data());
    int err = errno;
    WriteAll(fds[1], "E", 1);
    WriteAll(fds[1], &err, sizeof err);
    _exit(127);
  }

  // The caller must drop its own write end, or the read below would never see the end of the pipe.
  close(fds[1]);
  int status = 0;
  // Reaps the intermediate child, which exits right after its fork.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes when the program has been executed (close-on-exec) or has failed.
  const std::string msg = ReadToEndAndClose(fds[0]);

  // The message is a tag byte and a raw value: "P" with the pid alone on success, or "P" then "E"
  // with exec's errno when the program could not run, which throws that errno's text.
  pid_t pid = 0;
  size_t pos = 0;
  while (pos < msg.size()) {
    char tag = msg[pos++];
    if (tag == 'P' && pos + sizeof(pid_t) <= msg.size()) {
      std::memcpy(&pid, msg.data() + pos, sizeof(pid_t));
      pos += sizeof(pid_t);
    } else if (tag == 'E' && pos + sizeof(int) <= msg.size()) {
      int err = 0;
      std::memcpy(&err, msg.data() + pos, sizeof(int));
      throw EOSError(ErrorText(err));
    } else {
      break;
    }
  }
  // A message with no pid, such as from a child that died before writing, is reported as ECHILD.
  if (pid <= 0) throw EOSError(ErrorText(ECHILD));
  return pid;
}

// Output is read to the end before waiting, so a child writing more than the pipe holds never
// blocks against a parent stuck in waitpid.
int RunCommand(const std::vector<std::string>& args, std::string* output) {
  if (args.empty()) return -1;
  std::vector<char*> argv = ArgvOf(args);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (child == 0) {
    ResetChild();
    // dup2 gives descriptor 1 without close-on-exec, so standard output survives exec while fds[1]
    // itself is closed by it; standard error stays the caller's.
    dup2(fds[1], 1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 0);
    // execvp searches PATH; on failure the child exits 127, which the caller gets back as status
    // 127, not -1.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out = ReadToEndAndClose(fds[0]);
  int status = 0;
  // A wait error other than EINTR returns -1 without touching output.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (output) *output = out;
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<ProcessCommand> CommandLinesOf(const std::string& programName) {
  std::vector<ProcessCommand> found;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Names that are not wholly a positive number ("self", ".") are skipped, as is this process.
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    // cmdline holds NUL-separated arguments; a process gone in the meantime, or one with an empty
    // cmdline, yields no arguments and is skipped.
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    if (argv.empty()) continue;
    const std::string& program = argv[0];
    // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole name is compared;
    // "/usr/bin/trawl" compares as "trawl".
    if (program.substr(program.find_last_of('/') + 1) == programName)
      found.push_back({static_cast<pid_t>(pid), std::move(argv)});
  }
  closedir(proc);
  return found;
}

std::optional<std::string> ProcessEnvironmentValue(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string prefix = name + "=";
  bool readAny = false;
  for (std::string entry; std::getline(in, entry, '\0');) {
    readAny = true;
    // A starts-with test on "NAME=", so name "PATH" matches "PATH=/bin" but not "PATHX=1"; the
    // first match wins.
    if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
  }
  // An environment that opens but reads as nothing is another user's (or empty).
  if (!readAny && in.bad()) return std::nullopt;
  // The environment was read and the variable is not in it.
  return std::string();
}

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The name in parentheses may hold blanks; the fields after it are plain.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  rest >> state;
  // Zombie or dead processes count as gone.
  if (state == "Z" || state == "X" || state == "x") return 0;
  std::string field;
  // Skips the 18 fields 4 through 21, so the next read is field 22, the start time.
  for (int i = 4; i < 22; ++i) rest >> field;  // fields 4..21
  uint64_t start = 0;
  rest >> start;
  return start;
}

}  // namespace platform
