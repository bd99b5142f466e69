// Loading, defaulting and saving the service's settings.
#include "settings/UnitTrawlSettings.h"

#include <algorithm>
#include <optional>

#include "capture/UnitNetInterfaces.h"
#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Registry.h"

namespace {

// A number value counts as missing when it is absent or not a 32-bit number.
std::optional<uint32_t> ReadNumber(platform::Registry& reg, const char* name) {
  auto v = reg.ReadValue(kSettingsKey, name);
  if (!v || !std::holds_alternative<uint32_t>(*v)) return std::nullopt;
  return std::get<uint32_t>(*v);
}

// A missing string reads as empty; a string of another type is an error the loader
// passes on.
std::string ReadString(platform::Registry& reg, const char* name) {
  auto v = reg.ReadValue(kSettingsKey, name);
  if (!v) return "";
  if (!std::holds_alternative<std::string>(*v))
    throw ERegistryException(std::string("Invalid data type for '") + name + "'");
  return std::get<std::string>(*v);
}

TAnonAccess AnonAccessOf(uint32_t n) {
  if (n == 1) return aaReports;
  if (n == 2) return aaFullAccess;
  return aaNoAccess;
}

}  // namespace

TTrawlSettings::TTrawlSettings(platform::Registry& registry, platform::InterfaceSource& interfaces,
                               std::string homeDir)
    : registry_(registry), interfaces_(interfaces), homeDir_(std::move(homeDir)) {
  // Without the right to create the key the reads still go ahead: whatever can be read
  // is used, the rest takes its defaults. A damaged file fails again on the first read
  // and that error leaves the constructor.
  try {
    registry_.CreateKey(kSettingsKey);
  } catch (const ERegistryException&) {
  }
  BindIpAddress = ReadNumber(registry_, "BindIpAddress").value_or(0);
  BindPort = static_cast<int32_t>(ReadNumber(registry_, "BindPort").value_or(8040));
  AnonAccess = AnonAccessOf(ReadNumber(registry_, "AnonAccess").value_or(aaFullAccess));
  CaptureOffloadsOff = ReadNumber(registry_, "CaptureOffloadsOff").value_or(1) != 0;
  SetDatabase(ReadString(registry_, "Database"));
  SetNetInterface(ReadString(registry_, "NetInterface"));
  ApplyDefaults();
  adminPasswordHash_ = ReadString(registry_, "AdminPasswordHash");
  webAllowedHosts_ = ReadString(registry_, "WebAllowedHosts");
  webCertificateFile_ = ReadString(registry_, "WebCertificateFile");
  webKeyFile_ = ReadString(registry_, "WebKeyFile");
  // The pair is read together: one missing resets both.
  auto oldDelete = ReadNumber(registry_, "DbOldDelete");
  auto oldDays = ReadNumber(registry_, "DbOldDays");
  if (oldDelete && oldDays) {
    DbOldDelete = *oldDelete != 0;
    DbOldDays = static_cast<int32_t>(*oldDays);
  } else {
    DbOldDelete = true;
    DbOldDays = 60;
  }
  // Name sources: each read on its own, missing or of another type gives 1.
  TlsHostNames = ReadNumber(registry_, "TlsHostNames").value_or(1);
  DnsAnswerNames = ReadNumber(registry_, "DnsAnswerNames").value_or(1);
  WorkstationNames = ReadNumber(registry_, "WorkstationNames").value_or(1);
  Ipv6Accounting = ReadNumber(registry_, "Ipv6Accounting").value_or(1);
}

std::string TTrawlSettings::Database() const {
  std::lock_guard lock(textLock_);
  return database_;
}

void TTrawlSettings::SetDatabase(std::string value) {
  std::lock_guard lock(textLock_);
  database_ = std::move(value);
}

std::string TTrawlSettings::NetInterface() const {
  std::lock_guard lock(textLock_);
  return netInterface_;
}

void TTrawlSettings::SetNetInterface(std::string value) {
  std::lock_guard lock(textLock_);
  netInterface_ = std::move(value);
}

std::string TTrawlSettings::DefaultDatabase() const {
  return "Provider=SQLite;Data Source=" + homeDir_ + "trawlmeter.db";
}

void TTrawlSettings::ApplyDefaults() {
  if (Database().empty()) SetDatabase(DefaultDatabase());
  // The interface list is asked outside the text lock: it may be slow.
  if (NetInterface().empty()) SetNetInterface(DefaultNetInterface(interfaces_));
}

void TTrawlSettings::Save() {
  ApplyDefaults();
  try {
    registry_.CreateKey(kSettingsKey);
  } catch (const ERegistryException&) {
    // Reported by the first write below, under that value's name.
  }
  std::vector<std::pair<std::string, platform::RegistryValue>> values{
      {"BindIpAddress", BindIpAddress.load()},
      {"BindPort", static_cast<uint32_t>(BindPort.load())},
      {"AnonAccess", static_cast<uint32_t>(AnonAccess.load())},
      {"Database", Database()},
      {"NetInterface", NetInterface()},
      {"DbOldDelete", uint32_t{DbOldDelete.load() ? 1u : 0u}},
      {"DbOldDays", static_cast<uint32_t>(DbOldDays.load())},
      {"WebAllowedHosts", WebAllowedHosts()},
      {"WebCertificateFile", WebCertificateFile()},
      {"WebKeyFile", WebKeyFile()}};
  // Name sources.
  values.insert(values.end(), {{"TlsHostNames", TlsHostNames.load()},
                               {"DnsAnswerNames", DnsAnswerNames.load()},
                               {"WorkstationNames", WorkstationNames.load()},
                               {"Ipv6Accounting", Ipv6Accounting.load()}});
  registry_.WriteValues(kSettingsKey, values);
  if (OnChange) OnChange();
}

void TTrawlSettings::RemoveUser(const std::string& name) {
  UserList.erase(std::remove_if(UserList.begin(), UserList.end(),
                                [&](const TUserEntry& e) { return SameText(e.Name, name); }),
                 UserList.end());
}

void TTrawlSettings::ResetSettings(platform::Registry& registry) { registry.DeleteKey(kSettingsKey); }

std::string TTrawlSettings::AdminPasswordHash() const {
  std::lock_guard lock(textLock_);
  return adminPasswordHash_;
}

void TTrawlSettings::StoreAdminPasswordHash(std::string hash) {
  try {
    registry_.CreateKey(kSettingsKey);
  } catch (const ERegistryException&) {
    // Reported by the write below.
  }
  registry_.WriteValue(kSettingsKey, "AdminPasswordHash", hash);
  std::lock_guard lock(textLock_);
  adminPasswordHash_ = std::move(hash);
}

void TTrawlSettings::ReloadAdminPasswordHash() {
  std::string hash;
  try {
    hash = ReadString(registry_, "AdminPasswordHash");
  } catch (const ERegistryException&) {
    return;  // a damaged file keeps the password known so far
  }
  std::lock_guard lock(textLock_);
  adminPasswordHash_ = std::move(hash);
}

std::string TTrawlSettings::WebAllowedHosts() const {
  std::lock_guard lock(textLock_);
  return webAllowedHosts_;
}

void TTrawlSettings::SetWebAllowedHosts(std::string value) {
  std::lock_guard lock(textLock_);
  webAllowedHosts_ = std::move(value);
}

std::string TTrawlSettings::WebCertificateFile() const {
  std::lock_guard lock(textLock_);
  return webCertificateFile_;
}

void TTrawlSettings::SetWebCertificateFile(std::string value) {
  std::lock_guard lock(textLock_);
  webCertificateFile_ = std::move(value);
}

std::string TTrawlSettings::WebKeyFile() const {
  std::lock_guard lock(textLock_);
  return webKeyFile_;
}

void TTrawlSettings::SetWebKeyFile(std::string value) {
  std::lock_guard lock(textLock_);
  webKeyFile_ = std::move(value);
}
