// The service's settings, kept in the registry key SOFTWARE\Kettlewick\Trawlmeter.
// Loaded with defaults when the object is made, saved as a whole by Save, which then
// calls OnChange so the running service picks the new values up. One object is shared by
// every module of the service; numbers are atomic and texts are replaced whole under a
// lock, so readers on other threads always see a complete value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class Registry;
class InterfaceSource;
}  // namespace platform

enum TAnonAccess : uint8_t { aaNoAccess = 0, aaReports = 1, aaFullAccess = 2 };

constexpr const char* kSettingsKey = "SOFTWARE\\Kettlewick\\Trawlmeter";

struct TUserEntry {
  std::string Name;
};

class TTrawlSettings {
 public:
  // Loads every value (creating the empty key), then ApplyDefaults. homeDir is D, with a
  // trailing "/". Throws ERegistryException for a string value of another type, and
  // EListError when NetInterface is empty and the machine has no interface.
  TTrawlSettings(platform::Registry& registry, platform::InterfaceSource& interfaces,
                 std::string homeDir);

  std::atomic<uint32_t> BindIpAddress{0};
  std::atomic<int32_t> BindPort{8040};
  std::atomic<TAnonAccess> AnonAccess{aaFullAccess};
  std::atomic<bool> DbOldDelete{true};
  std::atomic<int32_t> DbOldDays{60};
  // Registry value "CaptureOffloadsOff" (read at start only): 1, the default, switches
  // off the offloads that merge packets on the monitored interface while capturing
  // (they are restored at stop); 0 leaves them as the admin set them.
  std::atomic<bool> CaptureOffloadsOff{true};

  // Name sources beyond the reverse lookup. Each is a 32-bit number, default 1; 0
  // switches the source off and gives the plain behaviour (no server names from TLS or
  // QUIC hellos, no names taken from DNS answers, workstations named by their address).
  std::atomic<uint32_t> TlsHostNames{1};
  std::atomic<uint32_t> DnsAnswerNames{1};
  std::atomic<uint32_t> WorkstationNames{1};
  // IPv6 accounting: 32-bit number, default 1; 0 ignores IPv6 frames altogether (the
  // IPv4-only behaviour: nothing counted or learned for them).
  std::atomic<uint32_t> Ipv6Accounting{1};

  std::string Database() const;
  void SetDatabase(std::string value);
  std::string NetInterface() const;
  void SetNetInterface(std::string value);

  std::vector<TUserEntry> UserList;  // never filled; RemoveUser works on it

  // Called after a successful Save (the main module's Reload).
  std::function<void()> OnChange;

  // Empty Database -> DefaultDatabase(); empty NetInterface -> DefaultNetInterface.
  void ApplyDefaults();
  // ApplyDefaults, then writes every value in one registry write, then OnChange.
  // Throws ERegistryException ("Failed to set data for '<name>'"); OnChange is then
  // not called.
  void Save();
  // Removes every entry of that name (case-insensitive).
  void RemoveUser(const std::string& name);

  // "Provider=SQLite;Data Source=<D>trawlmeter.db"
  std::string DefaultDatabase() const;
  const std::string& HomeDir() const { return homeDir_; }

  // Deletes the settings key with everything beneath it; a missing key is no error.
  static void ResetSettings(platform::Registry& registry);

  // ---- Protection of the administration site. Empty texts are the defaults.
  // The administrator's password as "pbkdf2-sha256$..." (never the password itself);
  // empty while none is set. It is stored on its own by StoreAdminPasswordHash, never
  // by Save, so a settings post cannot undo a password set from the command line.
  std::string AdminPasswordHash() const;
  // Writes the value to the registry at once, then keeps it. Throws ERegistryException.
  void StoreAdminPasswordHash(std::string hash);
  // Reads the stored hash again: a password set or reset by another process while the
  // service runs applies without a restart.
  void ReloadAdminPasswordHash();
  // More host names the site answers to while no password is set (blank or comma
  // separated), beyond IP literals, "localhost" and the machine's own names.
  std::string WebAllowedHosts() const;
  void SetWebAllowedHosts(std::string value);
  // PEM certificate and key files; when both are set the site serves HTTPS.
  std::string WebCertificateFile() const;
  void SetWebCertificateFile(std::string value);
  std::string WebKeyFile() const;
  void SetWebKeyFile(std::string value);

 private:
  platform::Registry& registry_;
  platform::InterfaceSource& interfaces_;
  std::string homeDir_;
  mutable std::mutex textLock_;
  std::string database_;
  std::string netInterface_;
  std::string adminPasswordHash_;
  std::string webAllowedHosts_;
  std::string webCertificateFile_;
  std::string webKeyFile_;
};
