// The service manager: registers, removes, queries, starts and stops the service. Two
// backends: systemd where /run/systemd/system exists, else a local manager of our own
// that runs the service as a detached process and keeps its state in a file beside the
// registry file. Both keep the registration under
// "System\CurrentControlSet\Services\<name>" in the registry, so the install hooks can
// read and rewrite ImagePath and Description there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Registry;

enum class ServiceState { Stopped, StartPending, Running, StopPending };

struct ServiceRegistration {
  std::string Name;         // "Trawlmeter"
  std::string DisplayName;  // shown by the manager
  std::string Command;      // the executable's path, as first registered (no switches)
  bool AutoStart = true;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Throws EOSError when the manager cannot be reached at all (no rights).
  virtual void CheckAccess() = 0;
  virtual bool IsInstalled(const std::string& name) = 0;
  // Nothing when the service is not installed or its state cannot be read.
  virtual std::optional<ServiceState> QueryState(const std::string& name) = 0;
  // Creates the registration; throws EOSError with the system's text on failure.
  virtual void Create(const ServiceRegistration& reg) = 0;
  // Removes what Create made (a running service is not stopped first).
  virtual void Delete(const std::string& name) = 0;
  // Asks the manager to start the service; throws EOSError with the reason when the
  // manager refuses (for instance because it is already running).
  virtual void Start(const std::string& name) = 0;
  // Sends the stop request; its outcome is not reported.
  virtual void Stop(const std::string& name) = 0;
  // The registration in the registry is final (the install hooks have run): the
  // systemd backend writes its unit file from it and enables it. Throws EOSError.
  virtual void Publish(const std::string& name) { (void)name; }
};

// The registration half every backend shares: a service is installed while its key
// exists in the registry; Create writes that key (EOSError when it exists already) and
// Delete removes it (EOSError when it is missing).
class RegisteredServiceManager : public ServiceManager {
 public:
  bool IsInstalled(const std::string& name) override;
  void Create(const ServiceRegistration& reg) override;
  void Delete(const std::string& name) override;

 protected:
  explicit RegisteredServiceManager(Registry& registry) : registry_(registry) {}
  // Throws EOSError with the system's text when the service is not installed.
  void RequireInstalled(const std::string& name);

  Registry& registry_;
};

// The service process's side: how it tells the manager that it is running or stopping.
class ServiceStatusReporter {
 public:
  virtual ~ServiceStatusReporter() = default;
  virtual void Report(ServiceState state) = 0;
};

// Where both backends keep a service's registration, below HKEY_LOCAL_MACHINE.
std::string ServiceKey(const std::string& name);
// Writes the registration values (Type, Start, ErrorControl, ImagePath, DisplayName)
// into a newly created service key.
void WriteServiceRegistration(Registry& registry, const ServiceRegistration& reg);
// ImagePath split as a command line: a leading double-quoted path, then arguments
// separated by blanks.
std::vector<std::string> SplitImagePath(const std::string& imagePath);

// The systemd unit file for a registration as it stands in the registry.
struct SystemdUnitSource {
  std::string DisplayName, Description, ImagePath, RegistryPath;
  bool AutoStart = true;
};
// Throws EOSError for a value that would break the unit file's lines.
std::string SystemdUnitText(const SystemdUnitSource& source);

// The local manager with its state file in stateDir; registryPath is the file whose
// folder must be writable for full access.
std::unique_ptr<ServiceManager> OpenLocalServiceManager(Registry& registry, std::string stateDir,
                                                        std::string registryPath);
// The systemd backend, writing its unit into unitDir (tests give a folder of their own).
std::unique_ptr<ServiceManager> OpenSystemdServiceManager(Registry& registry, std::string registryPath,
                                                          std::string unitDir = "/etc/systemd/system/");
std::unique_ptr<ServiceStatusReporter> OpenLocalStatusReporter(std::string stateDir,
                                                               const std::string& name);

// The backend for this machine: systemd or the local manager, whose state file lies
// beside DefaultRegistryPath(). TRAWLMETER_SERVICE_MANAGER=local or =systemd overrides
// the choice (tests use the local manager on any machine).
std::unique_ptr<ServiceManager> OpenServiceManager(Registry& registry);
// The reporter for the running service process (NOTIFY_SOCKET or the local state file).
std::unique_ptr<ServiceStatusReporter> OpenServiceStatusReporter(const std::string& name);

}  // namespace platform
