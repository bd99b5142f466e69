// The systemd backend: the registration lives in the registry as with the local
// manager, and /etc/systemd/system/<name>.service is written from it whenever it is
// final (after the install hooks) and before each start, so ExecStart always follows
// ImagePath. systemctl does the rest.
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

constexpr const char* kUnitDir = "/etc/systemd/system/";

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
  SystemdServiceManager(Registry& registry, std::string registryPath)
      : RegisteredServiceManager(registry), registryPath_(std::move(registryPath)) {}

  void CheckAccess() override {
    if (access(kUnitDir, W_OK) != 0) throw EOSError(ErrorText(errno));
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
    if (registryPath_ != "/etc/trawlmeter/registry.reg") {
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
    Publish(name);
    // No waiting here: the caller polls the state, as it does with the local manager.
    Systemctl({"start", "--no-block", Unit(name)});
  }

  void Stop(const std::string& name) override {
    RunCommand({"systemctl", "stop", "--no-block", Unit(name)});
  }

 private:
  static std::string Unit(const std::string& name) { return Lower(name) + ".service"; }
  static std::string UnitPath(const std::string& name) { return kUnitDir + Unit(name); }

  static void Systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), "systemctl");
    if (RunCommand(args) != 0) throw EOSError("systemctl " + args[1] + " failed.");
  }

  std::string registryPath_;
};

}  // namespace

std::string SystemdUnitText(const SystemdUnitSource& s) {
  std::string out =
      "# Written by trawlmeter from its service registration; rewritten at each install and start.\n"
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
  if (s.AutoStart) out += "\n[Install]\nWantedBy=multi-user.target\n";
  return out;
}

std::unique_ptr<ServiceManager> OpenSystemdServiceManager(Registry& registry, std::string registryPath) {
  return std::make_unique<SystemdServiceManager>(registry, std::move(registryPath));
}

}  // namespace platform
