// What both service manager backends share: the registration in the registry, the
// choice of backend and the service process's status reports to systemd.
#include "platform/ServiceManager.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/Exceptions.h"
#include "platform/FileUtil.h"
#include "platform/Registry.h"

namespace platform {

// Names are appended as given; any difference in case is handled by the registry's
// case-insensitive key lookup.
std::string ServiceKey(const std::string& name) { return "System\\CurrentControlSet\\Services\\" + name; }

void WriteServiceRegistration(Registry& registry, const ServiceRegistration& reg) {
  const std::string key = ServiceKey(reg.Name);
  // The key is created first because WriteValues fails on a missing key.
  registry.CreateKey(key);
  registry.WriteValues(key, {{"Type", uint32_t{0x10}},  // own process
                             {"Start", uint32_t{reg.AutoStart ? 2u : 3u}},
                             {"ErrorControl", uint32_t{1}},
                             {"ImagePath", reg.Command},
                             {"DisplayName", reg.DisplayName}});
}

// Being installed means only that the key exists; none of its values are checked.
bool RegisteredServiceManager::IsInstalled(const std::string& name) { return registry_.KeyExists(ServiceKey(name)); }

void RegisteredServiceManager::RequireInstalled(const std::string& name) {
  if (!IsInstalled(name)) throw EOSError("The specified service does not exist as an installed service.");
}

void RegisteredServiceManager::Create(const ServiceRegistration& reg) {
  // Refusing an existing key keeps Create from overwriting a registration already in place.
  if (IsInstalled(reg.Name)) throw EOSError("The specified service already exists.");
  WriteServiceRegistration(registry_, reg);
}

// RequireInstalled throws first, so deleting a missing service is an error here, even though
// DeleteKey itself accepts a missing key.
void RegisteredServiceManager::Delete(const std::string& name) {
  RequireInstalled(name);
  registry_.DeleteKey(ServiceKey(name));
}

// Only the first part may be double-quoted; later parts are split at every blank, with runs of
// blanks treated as one, so quotes in arguments stay as plain characters. Example: "\"/opt/a b/x\"
// -v" gives {"/opt/a b/x", "-v"}.
std::vector<std::string> SplitImagePath(const std::string& imagePath) {
  std::vector<std::string> out;
  size_t i = imagePath.find_first_not_of(' ');
  if (i == std::string::npos) return out;
  if (imagePath[i] == '"') {
    size_t close = imagePath.find('"', i + 1);
    // An unclosed quote takes the rest of the text as the path; i then passes the end, so no
    // arguments follow.
    if (close == std::string::npos) close = imagePath.size();
    out.push_back(imagePath.substr(i + 1, close - i - 1));
    i = close + 1;
  } else {
    size_t end = imagePath.find(' ', i);
    if (end == std::string::npos) end = imagePath.size();
    out.push_back(imagePath.substr(i, end - i));
    i = end;
  }
  while (i < imagePath.size()) {
    size_t start = imagePath.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    size_t end = imagePath.find(' ', start);
    if (end == std::string::npos) end = imagePath.size();
    out.push_back(imagePath.substr(start, end - start));
    i = end;
  }
  return out;
}

std::unique_ptr<ServiceManager> OpenServiceManager(Registry& registry) {
  // The registry path is read once and passed on, so the systemd unit and the local state folder
  // both use the same file.
  std::string registryPath = DefaultRegistryPath();
  const char* choice = std::getenv("TRAWLMETER_SERVICE_MANAGER");
  bool systemd;
  if (choice && std::strcmp(choice, "local") == 0) {
    systemd = false;
  } else if (choice && std::strcmp(choice, "systemd") == 0) {
    systemd = true;
  } else {
    struct stat st {};
    // With no override, systemd is chosen only when /run/systemd/system exists as a directory.
    systemd = stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (systemd) return OpenSystemdServiceManager(registry, registryPath);
  // The local manager keeps its state in the registry file's folder.
  return OpenLocalServiceManager(registry, DirName(registryPath), registryPath);
}

namespace {

// sd_notify without libsystemd: one datagram to the socket systemd named.
class NotifyReporter final : public ServiceStatusReporter {
 public:
  explicit NotifyReporter(std::string socketPath) : path_(std::move(socketPath)) {}

  void Report(ServiceState state) override {
    const char* text = nullptr;
    switch (state) {
      case ServiceState::Running: text = "READY=1\nSTATUS=Running"; break;
      case ServiceState::StopPending: text = "STOPPING=1\nSTATUS=Stopping"; break;
      case ServiceState::StartPending: text = "STATUS=Starting"; break;
      case ServiceState::Stopped: text = "STATUS=Stopped"; break;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An empty path, or one that leaves no room in sun_path, drops the report silently.
    if (path_.empty() || path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    // A leading '@' in NOTIFY_SOCKET means an abstract socket, whose address begins with a zero
    // byte; the length below counts exactly the path's bytes, with no terminator.
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A lost report changes nothing for the service; systemd's timeouts decide.
    (void)sendto(fd, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    close(fd);
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<ServiceStatusReporter> OpenServiceStatusReporter(const std::string& name) {
  // A non-empty NOTIFY_SOCKET means systemd runs the process; otherwise reports go to the local
  // manager's state folder beside the registry file.
  if (const char* sock = std::getenv("NOTIFY_SOCKET"); sock && *sock)
    return std::make_unique<NotifyReporter>(sock);
  return OpenLocalStatusReporter(DirName(DefaultRegistryPath()), name);
}

}  // namespace platform
