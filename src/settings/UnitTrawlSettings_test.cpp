// Settings: defaults, read rules for wrong and missing values, saving, reset.
#include "settings/UnitTrawlSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Exceptions.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"

using platform::RegistryValue;

namespace {

// Builds an interface entry carrying only a name and an address, enough for the interface source
// to pick a default from.
platform::InterfaceInfo If(const std::string& name, const std::string& ip) {
  platform::InterfaceInfo i;
  i.Name = name;
  i.IpAddress = ip;
  return i;
}

// Each test gets a fresh in-memory registry and a two-interface source; with the name "vpc" at
// 416, the test expects the second entry to become the default interface.
class Settings : public ::testing::Test {
 protected:
  platform::MemoryRegistry reg;
  platform::FixedInterfaceSource nics{{If("link", "169.254.1.1"), If("vpc", "172.31.0.5")}};
  // Returning the object by value relies on C++17 guaranteed copy elision, since TTrawlSettings
  // holds a mutex and atomics and can be neither copied nor moved. The trailing "/" matters:
  // DefaultDatabase appends "trawlmeter.db" straight to it.
  TTrawlSettings Load() { return TTrawlSettings(reg, nics, "/opt/trawlmeter/"); }
  // Creates the key first, so a value can be stored even after a test has deleted or reset the
  // key.
  void Put(const char* name, RegistryValue v) {
    reg.CreateKey(kSettingsKey);
    reg.WriteValue(kSettingsKey, name, std::move(v));
  }
};

// Loading creates the key but stores nothing: every default lives only in the object until Save.
TEST_F(Settings, EmptyRegistryGivesEveryDefaultAndCreatesTheKey) {
  auto s = Load();
  EXPECT_TRUE(reg.KeyExists(kSettingsKey));
  EXPECT_EQ(s.BindIpAddress, 0u);
  EXPECT_EQ(s.BindPort, 8040);
  EXPECT_EQ(s.AnonAccess, aaFullAccess);
  EXPECT_TRUE(s.DbOldDelete);
  EXPECT_EQ(s.DbOldDays, 60);
  EXPECT_EQ(s.Database(), "Provider=SQLite;Data Source=/opt/trawlmeter/trawlmeter.db");
  EXPECT_EQ(s.NetInterface(), "vpc");
  EXPECT_TRUE(s.UserList.empty());
  EXPECT_FALSE(reg.ReadValue(kSettingsKey, "Database"));  // loading writes nothing
}

TEST_F(Settings, StoredValuesAreRead) {
  Put("BindIpAddress", uint32_t{0xC0A80001});
  Put("BindPort", uint32_t{8080});
  Put("Database", std::string("Provider=SQLite;Data Source=/data/t.db"));
  Put("NetInterface", std::string("eth1"));
  Put("DbOldDelete", uint32_t{0});
  Put("DbOldDays", uint32_t{30});
  auto s = Load();
  EXPECT_EQ(s.BindIpAddress, 0xC0A80001u);
  EXPECT_EQ(s.BindPort, 8080);
  EXPECT_EQ(s.Database(), "Provider=SQLite;Data Source=/data/t.db");
  EXPECT_EQ(s.NetInterface(), "eth1");
  EXPECT_FALSE(s.DbOldDelete);
  EXPECT_EQ(s.DbOldDays, 30);
}

// A missing value gives value_or(aaFullAccess), which is 2 and maps to full access. Any stored
// number other than 1 or 2, such as 7 or 0xFFFFFFFF, falls through AnonAccessOf to aaNoAccess.
TEST_F(Settings, AnonAccessLevels) {
  const std::pair<uint32_t, TAnonAccess> cases[] = {
      {0, aaNoAccess}, {1, aaReports}, {2, aaFullAccess}, {7, aaNoAccess}, {0xFFFFFFFF, aaNoAccess}};
  for (auto [stored, expected] : cases) {
    // Each pass overwrites the same value and loads a fresh object.
    Put("AnonAccess", stored);
    EXPECT_EQ(Load().AnonAccess, expected) << stored;
  }
}

// A string where a number belongs reads as missing, so "9000" still gives port 8040. DbOldDelete
// and DbOldDays count only as a pair.
TEST_F(Settings, NumbersOfTheWrongTypeCountAsMissing) {
  Put("BindPort", std::string("9000"));
  Put("AnonAccess", std::string("1"));
  Put("DbOldDays", uint32_t{30});  // without DbOldDelete: both defaults
  auto s = Load();
  EXPECT_EQ(s.BindPort, 8040);
  EXPECT_EQ(s.AnonAccess, aaFullAccess);
  EXPECT_TRUE(s.DbOldDelete);
  EXPECT_EQ(s.DbOldDays, 60);

  // With both of the pair present, 5 != 0 gives true, and the stored 30 is now taken.
  Put("DbOldDelete", uint32_t{5});  // any nonzero number is true
  EXPECT_TRUE(Load().DbOldDelete);
  EXPECT_EQ(Load().DbOldDays, 30);
  // Turning DbOldDays into a string makes the pair incomplete again. The stored DbOldDelete of 0
  // is then ignored and both fall back to true and 60.
  Put("DbOldDays", std::string("30"));  // DbOldDelete alone: both defaults again
  Put("DbOldDelete", uint32_t{0});
  EXPECT_TRUE(Load().DbOldDelete);
  EXPECT_EQ(Load().DbOldDays, 60);
}

TEST_F(Settings, NameSourcesDefaultToOneAndEachReadsOnItsOwn) {
  const char* names[] = {"TlsHostNames", "DnsAnswerNames", "WorkstationNames"};
  auto values = [&](const TTrawlSettings& s) {
    return std::vector<uint32_t>{s.TlsHostNames, s.DnsAnswerNames, s.WorkstationNames};
  };
  EXPECT_EQ(values(Load()), (std::vector<uint32_t>{1, 1, 1}));
  Put("TlsHostNames", uint32_t{0});
  Put("DnsAnswerNames", std::string("0"));  // wrong type: missing, 1
  Put("WorkstationNames", uint32_t{0});
  EXPECT_EQ(values(Load()), (std::vector<uint32_t>{0, 1, 0}));

  // Save writes the in-memory 0 of DnsAnswerNames, so all three stored values end up 0. Resetting
  // and reloading then brings back the defaults of 1.
  auto s = Load();
  s.DnsAnswerNames = 0;
  s.Save();
  for (const char* name : names) EXPECT_EQ(reg.ReadValue(kSettingsKey, name), RegistryValue(uint32_t{0})) << name;
  TTrawlSettings::ResetSettings(reg);
  EXPECT_EQ(values(Load()), (std::vector<uint32_t>{1, 1, 1}));
}

// A string 0 counts as missing and gives 1; only the 32-bit number 0 switches IPv6 accounting off.
TEST_F(Settings, Ipv6AccountingDefaultsToOneAndSavesAsANumber) {
  EXPECT_EQ(Load().Ipv6Accounting.load(), 1u);
  Put("Ipv6Accounting", std::string("0"));  // wrong type: missing, 1
  EXPECT_EQ(Load().Ipv6Accounting.load(), 1u);
  Put("Ipv6Accounting", uint32_t{0});
  EXPECT_EQ(Load().Ipv6Accounting.load(), 0u);
  auto s = Load();
  s.Save();
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "Ipv6Accounting"), RegistryValue(uint32_t{0}));
  TTrawlSettings::ResetSettings(reg);
  EXPECT_EQ(Load().Ipv6Accounting.load(), 1u);
}

TEST_F(Settings, AStringOfAnotherTypeIsAnError) {
  for (const char* name : {"Database", "NetInterface"}) {
    // Clearing the key between names matters because Database is read before NetInterface. A
    // leftover bad Database would otherwise fail the NetInterface pass under the wrong name.
    reg.DeleteKey(kSettingsKey);
    Put(name, uint32_t{1});
    try {
      Load();
      FAIL() << name;
    } catch (const ERegistryException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid data type for '") + name + "'");
    }
  }
}

// With an empty interface list, only the fallback in ApplyDefaults throws EListError. A configured
// NetInterface never asks the list.
TEST_F(Settings, NoInterfaceAtAllFailsOnlyWhenNoneIsConfigured) {
  nics.Set({});
  EXPECT_THROW(Load(), EListError);
  Put("NetInterface", std::string("eth0"));
  EXPECT_EQ(Load().NetInterface(), "eth0");
}

TEST_F(Settings, SaveWritesAllSevenValuesThenNotifies) {
  auto s = Load();
  int changes = 0;
  // Checking the registry from inside OnChange proves the values are stored before the callback
  // runs.
  s.OnChange = [&] {
    ++changes;
    EXPECT_EQ(reg.ReadValue(kSettingsKey, "BindPort"), RegistryValue(uint32_t{8041}));  // stored first
  };
  s.BindPort = 8041;
  s.AnonAccess = aaReports;
  s.DbOldDelete = false;
  // An emptied Database is written as the default text, not as an empty string.
  s.SetDatabase("");  // filled in again by ApplyDefaults before writing
  s.Save();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "BindIpAddress"), RegistryValue(uint32_t{0}));
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "AnonAccess"), RegistryValue(uint32_t{1}));
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "Database"),
            RegistryValue(std::string("Provider=SQLite;Data Source=/opt/trawlmeter/trawlmeter.db")));
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "NetInterface"), RegistryValue(std::string("vpc")));
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "DbOldDelete"), RegistryValue(uint32_t{0}));
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "DbOldDays"), RegistryValue(uint32_t{60}));
  auto again = Load();
  EXPECT_EQ(again.BindPort, 8041);
  EXPECT_FALSE(again.DbOldDelete);
}

// A registry in which the settings key can be neither created nor written.
class NoRightsRegistry final : public platform::Registry {
 public:
  platform::MemoryRegistry inner;
  bool KeyExists(const std::string& k) override { return inner.KeyExists(k); }
  // CreateKey always throws and never touches inner. The constructor swallows that error, and
  // every read of the absent key gives a default.
  void CreateKey(const std::string& k) override { throw ERegistryException("Failed to create key '" + k + "'"); }
  void DeleteKey(const std::string& k) override { inner.DeleteKey(k); }
  std::optional<RegistryValue> ReadValue(const std::string& k, const std::string& n) override {
    return inner.ReadValue(k, n);
  }
  // Because inner never receives the key, writing the first value fails. BindIpAddress leads
  // Save's list, so its name appears in the error.
  void WriteValues(const std::string& k, const std::vector<std::pair<std::string, RegistryValue>>& v) override {
    inner.WriteValues(k, v);
  }
  void DeleteValue(const std::string& k, const std::string& n) override { inner.DeleteValue(k, n); }
};

// Without rights the object still loads with defaults. Save throws before OnChange, so nothing is
// notified.
TEST_F(Settings, WithoutRightsDefaultsLoadAndSaveFailsAtTheFirstValue) {
  NoRightsRegistry denied;
  TTrawlSettings s(denied, nics, "/opt/trawlmeter/");
  EXPECT_EQ(s.BindPort, 8040);
  bool notified = false;
  s.OnChange = [&] { notified = true; };
  try {
    s.Save();
    FAIL() << "saved without rights";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'BindIpAddress'");
  }
  EXPECT_FALSE(notified);
}

// The subkey goes with the settings key, while the parent key is expected to remain.
TEST_F(Settings, ResetRemovesTheKeyWithEverythingBeneath) {
  Put("BindPort", uint32_t{9000});
  reg.CreateKey(std::string(kSettingsKey) + "\\Sub");
  TTrawlSettings::ResetSettings(reg);
  EXPECT_FALSE(reg.KeyExists(kSettingsKey));
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Kettlewick"));
  TTrawlSettings::ResetSettings(reg);  // a missing key is no error
  EXPECT_EQ(Load().BindPort, 8040);
}

// Matching uses SameText, so "Alice" and "ALICE" both go and only "bob" remains.
TEST_F(Settings, RemoveUserIgnoresCase) {
  auto s = Load();
  s.RemoveUser("nobody");  // the list the system keeps is always empty
  EXPECT_TRUE(s.UserList.empty());
  s.UserList = {{"Alice"}, {"bob"}, {"ALICE"}};
  s.RemoveUser("alice");
  ASSERT_EQ(s.UserList.size(), 1u);
  EXPECT_EQ(s.UserList[0].Name, "bob");
}

TEST(SettingsFile, ADamagedRegistryFileStopsTheLoadAndStaysAsItWas) {
  // mkdtemp rewrites the template in place; the returned path is the created directory.
  char tmpl[] = "/tmp/trawl_set_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string path = dir + "/registry.reg";
  const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n\"BindPort\"=dword:zz\n";
  std::ofstream(path) << text;
  auto reg = platform::OpenRegistryFile(path);
  platform::FixedInterfaceSource nics({If("eth0", "10.0.0.1")});
  // The damage error raised at key creation is swallowed, but the first read raises it again and
  // it leaves the constructor.
  try {
    TTrawlSettings s(*reg, nics, "/opt/");
    FAIL() << "loaded a damaged file";
  } catch (const ERegistryException& e) {
    EXPECT_NE(std::string(e.what()).find(path + "' is damaged at line 4"), std::string::npos) << e.what();
  }
  // Reading the file back confirms that the failed load did not rewrite or repair it.
  std::ifstream in(path);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, text);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The password hash is written on its own: a later Save of the other settings (for
// example from an object that loaded before the password was set) never touches it,
// and another process's change is seen after ReloadAdminPasswordHash.
TEST_F(Settings, AdminPasswordHashIsStoredApartFromSave) {
  // Two objects on one registry act as the running service and the command line setting a
  // password.
  auto service = Load();
  EXPECT_EQ(service.AdminPasswordHash(), "");
  auto commandLine = Load();
  commandLine.StoreAdminPasswordHash("pbkdf2-sha256$600000$c2FsdA==$aGFzaA==");
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "AdminPasswordHash"),
            RegistryValue(std::string("pbkdf2-sha256$600000$c2FsdA==$aGFzaA==")));

  service.SetWebAllowedHosts("trawl.lan");
  // Save's value list has no AdminPasswordHash, so the hash stored by the other object survives.
  // This object's own copy stays empty until it reloads.
  service.Save();
  EXPECT_EQ(reg.ReadValue(kSettingsKey, "AdminPasswordHash"),
            RegistryValue(std::string("pbkdf2-sha256$600000$c2FsdA==$aGFzaA==")));
  EXPECT_EQ(service.AdminPasswordHash(), "");
  service.ReloadAdminPasswordHash();
  EXPECT_EQ(service.AdminPasswordHash(), "pbkdf2-sha256$600000$c2FsdA==$aGFzaA==");
  EXPECT_EQ(Load().WebAllowedHosts(), "trawl.lan");

  // After a reset the hash reads as a missing string, so reloading clears the known password to
  // empty.
  TTrawlSettings::ResetSettings(reg);
  service.ReloadAdminPasswordHash();
  EXPECT_EQ(service.AdminPasswordHash(), "");
}

}  // namespace
