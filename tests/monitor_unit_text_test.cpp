// The systemd unit that /install writes where systemd runs: made from the service's
// registration as it stands after the install hooks (quoted path and " /svc"), so the
// installed service starts with the service switch at boot.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/Exceptions.h"
#include "platform/ServiceManager.h"

namespace {

// "Section.Key" -> value, for the lines of a unit file.
std::multimap<std::string, std::string> ParseUnit(const std::string& text) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace(section + "." + line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::string One(const std::multimap<std::string, std::string>& unit, const std::string& key) {
  EXPECT_EQ(unit.count(key), 1u) << key;
  auto it = unit.find(key);
  return it == unit.end() ? "" : it->second;
}

platform::SystemdUnitSource Installed(const std::string& exe) {
  platform::SystemdUnitSource s;
  s.DisplayName = "Trawlmeter Internet Reporting";
  s.Description = "Internet traffic logging, analysis and reporting software.";
  s.ImagePath = "\"" + exe + "\" /svc";
  s.AutoStart = true;
  return s;
}

TEST(SystemdUnit, InstalledServiceStartsTheExecutableWithSvcAtBoot) {
  const auto unit = ParseUnit(platform::SystemdUnitText(Installed("/opt/trawlmeter/trawlmeter")));
  EXPECT_EQ(One(unit, "Service.ExecStart"), "\"/opt/trawlmeter/trawlmeter\" /svc");
  EXPECT_EQ(One(unit, "Unit.Description"), "Trawlmeter Internet Reporting");
  EXPECT_EQ(One(unit, "Install.WantedBy"), "multi-user.target");
  // The service tells systemd when it is ready (READY=1 on NOTIFY_SOCKET).
  EXPECT_EQ(One(unit, "Service.Type"), "notify");
  // The default settings file needs no environment of its own.
  EXPECT_EQ(unit.count("Service.Environment"), 0u);
}

TEST(SystemdUnit, ManualStartHasNoInstallSection) {
  auto source = Installed("/opt/trawlmeter/trawlmeter");
  source.AutoStart = false;
  const auto unit = ParseUnit(platform::SystemdUnitText(source));
  EXPECT_EQ(unit.count("Install.WantedBy"), 0u);
  EXPECT_EQ(One(unit, "Service.ExecStart"), "\"/opt/trawlmeter/trawlmeter\" /svc");
}

// A settings file other than the default travels with the service, so the service that
// systemd starts reads the same settings as the command line that installed it.
TEST(SystemdUnit, OtherSettingsFileIsPassedToTheService) {
  auto source = Installed("/opt/trawlmeter/trawlmeter");
  source.RegistryPath = "/srv/trawl/registry.reg";
  const auto unit = ParseUnit(platform::SystemdUnitText(source));
  EXPECT_EQ(One(unit, "Service.Environment"), "\"TRAWLMETER_REGISTRY=/srv/trawl/registry.reg\"");
}

// systemd expands % specifiers and $ variables in ExecStart: a prefix holding them must
// come through as written, and a line break must never reach the file.
TEST(SystemdUnit, PathsAreWrittenSoSystemdReadsThemAsGiven) {
  const auto unit = ParseUnit(platform::SystemdUnitText(Installed("/opt/50%off $HOME/trawlmeter")));
  EXPECT_EQ(One(unit, "Service.ExecStart"), "\"/opt/50%%off $$HOME/trawlmeter\" /svc");
  EXPECT_THROW(platform::SystemdUnitText(Installed("/opt/x\n[Service]\nExecStartPre=/bin/evil")), EOSError);
}

}  // namespace
