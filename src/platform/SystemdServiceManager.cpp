// The systemd backend: the registration lives in the registry as with the local
// manager, and /etc/systemd/system/<name>.service is written from it once, when it is
// final (after the install hooks). A start leaves the unit alone, so an admin's edits
// and a `systemctl disable` stay. systemctl does the rest.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/Exceptions.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/System.h"

namespace platform {
namespace {

constexpr const char* kDefaultRegistryPath = "/etc/trawlmeter/registry.reg";

// systemd expands "%" specifiers and "$" variables in these lines.
std::string UnitEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\0') throw EOSError("The service's registration holds a line break.");
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Text(Registry& r, const std::string& key, const char* name) {
  auto v = r.ReadValue(key, name);
  return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "";
}

class SystemdServiceManager final : public RegisteredServiceManager {
 public:
  SystemdServiceManager(Registry& registry, std::string registryPath, std::string unitDir)
      : RegisteredServiceManager(registry), registryPath_(std::move(registryPath)), unitDir_(std::move(unitDir)) {}

  void CheckAccess() override {
    if (access(unitDir_.c_str(), W_OK) != 0) throw EOSError(ErrorText(errno));
  }

  std::optional<ServiceState> QueryState(const std::string& name) override {
    if (!IsInstalled(name)) return std::nullopt;
    std::string out;
    if (RunCommand({"systemctl", "show", "-p", "ActiveState", "--value", Unit(name)}, &out) != 0)
      return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (out == "active" || out == "reloading") return ServiceState::Running;
    if (out == "activating") return ServiceState::StartPending;
    if (out == "deactivating") return ServiceState::StopPending;
    return ServiceState::Stopped;
  }

  void Publish(const std::string& name) override {
    const std::string key = ServiceKey(name);
    SystemdUnitSource src;
    src.DisplayName = Text(registry_, key, "DisplayName");
    src.Description = Text(registry_, key, "Description");
    src.ImagePath = Text(registry_, key, "ImagePath");
    auto start = registry_.ReadValue(key, "Start");
    src.AutoStart = start && std::holds_alternative<uint32_t>(*start) && std::get<uint32_t>(*start) == 2;
    if (registryPath_ != kDefaultRegistryPath) {
      src.RegistryPath = registryPath_;
      char cwd[4096];
      if (src.RegistryPath[0] != '/' && getcwd(cwd, sizeof cwd)) src.RegistryPath = std::string(cwd) + "/" + src.RegistryPath;
    }
    if (int err = WriteFileAtomic(UnitPath(name), SystemdUnitText(src), 0644)) throw EOSError(ErrorText(err));
    Systemctl({"daemon-reload"});
    Systemctl({src.AutoStart ? "enable" : "disable", Unit(name)});
  }

  void Delete(const std::string& name) override {
    RequireInstalled(name);
    RunCommand({"systemctl", "disable", Unit(name)});
    if (unlink(UnitPath(name).c_str()) != 0 && errno != ENOENT) throw EOSError(ErrorText(errno));
    RunCommand({"systemctl", "daemon-reload"});
    registry_.DeleteKey(ServiceKey(name));
  }

  void Start(const std::string& name) override {
    RequireInstalled(name);
    auto state = QueryState(name);
    if (state && *state != ServiceState::Stopped) throw EOSError("An instance of the service is already running.");
    // No waiting here: the caller polls the state, as it does with the local manager.
    Systemctl({"start", "--no-block", Unit(name)});
  }

  void Stop(const std::string& name) override {
    RunCommand({"systemctl", "stop", "--no-block", Unit(name)});
  }

 private:
  static std::string Unit(const std::string& name) { return Lower(name) + ".service"; }
  std::string UnitPath(const std::string& name) const { return unitDir_ + Unit(name); }

  static void Systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), "systemctl");
    if (RunCommand(args) != 0) throw EOSError("systemctl " + args[1] + " failed.");
  }

  std::string registryPath_;
  std::string unitDir_;
};

// A folder for ReadWritePaths=, quoted (it may hold blanks); "-" lets the unit start
// should the folder be gone.
std::string UnitPathWord(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string out = "\"-";
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') throw EOSError("The service's registration holds a line break.");
    // Specifiers are expanded here, variables are not.
    if (c == '%') out += '%';
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool Beneath(const std::string& path, const char* dir) { return path.rfind(dir, 0) == 0; }

}  // namespace

std::string SystemdUnitText(const SystemdUnitSource& s) {
  std::string out =
      "# Written by trawlmeter /install from its service registration; a start leaves it alone.\n"
      "[Unit]\n"
      "Description=" + UnitEscape(s.DisplayName.empty() ? s.Description : s.DisplayName) + "\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" + UnitEscape(s.ImagePath) + "\n";
  if (!s.RegistryPath.empty()) {
    std::string quoted;
    for (char c : UnitEscape(s.RegistryPath)) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    out += "Environment=\"TRAWLMETER_REGISTRY=" + quoted + "\"\n";
  }
  out += "TimeoutStopSec=60\n";
  // A start that failed (the interface was not up yet) is tried again; a stop by
  // signal ends with 0 and stays stopped. The pause keeps the start limit from ending
  // the retries.
  out += "Restart=on-failure\nRestartSec=10\n";
  // Hardening. The service runs as root but may only capture (raw sockets; the
  // interface's offloads and promiscuous mode), bind the site's port (which an admin may
  // set below 1024) and write its own folder (log, database, compaction's copy) and the
  // settings folder (settings file, its lock). A Database setting outside the product's
  // folder needs its folder added to ReadWritePaths by the admin.
  const std::vector<std::string> command = SplitImagePath(s.ImagePath);
  const std::string home = command.empty() ? "" : DirName(command[0]);
  const std::string settings = DirName(s.RegistryPath.empty() ? kDefaultRegistryPath : s.RegistryPath);
  out += "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN CAP_NET_BIND_SERVICE\n"
         "AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN CAP_NET_BIND_SERVICE\n"
         "ProtectSystem=strict\n"
         "ReadWritePaths=";
  if (home.size() > 1) out += UnitPathWord(home) + " ";
  out += UnitPathWord(settings) + "\n";
  // A product run from a home or temporary folder (a developer's build) keeps it.
  bool inHome = false, inTmp = false;
  for (const std::string& p : {home, settings}) {
    inHome = inHome || Beneath(p, "/home/") || Beneath(p, "/root/") || Beneath(p, "/run/user/");
    inTmp = inTmp || Beneath(p, "/tmp/") || Beneath(p, "/var/tmp/");
  }
  if (!inHome) out += "ProtectHome=yes\n";
  if (!inTmp) out += "PrivateTmp=yes\n";
  if (s.AutoStart) out += "\n[Install]\nWantedBy=multi-user.target\n";
  return out;
}

std::unique_ptr<ServiceManager> OpenSystemdServiceManager(Registry& registry, std::string registryPath,
                                                          std::string unitDir) {
  return std::make_unique<SystemdServiceManager>(registry, std::move(registryPath), std::move(unitDir));
}

}  // namespace platform
