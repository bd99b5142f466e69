// Renaming workstations from the configuration pages, over a real database file and
// through the configuration dispatcher as the web server calls it.
#include "web/UnitDispatchWorkstations.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/DbAccess.h"
#include "support/TempDatabase.h"
#include "web/UnitDispatchConfig.h"

namespace {

// The single network interface that both the settings and the dispatcher are built with.
platform::InterfaceInfo Eth0() {
  platform::InterfaceInfo i;
  i.Name = "eth0";
  i.IpAddress = "192.168.1.1";
  return i;
}

// Each test gets a fresh database with two rows: row 1 named by its own address, and row 2 whose
// name holds the HTML special characters < > & and ".
class WorkstationRename : public ::testing::Test {
 protected:
  void SetUp() override {
    TDbConnection c(db.ConnectionString());
    c.Execute(
        "INSERT INTO Workstations (Workstation_ID, Workstation_Name, IP_Address) VALUES "
        "(1, '192.168.1.10', '192.168.1.10'), (2, 'a<b>&\"c', '192.168.1.11');");
    // The dispatcher holds these settings, so the database set here is the one every dispatched
    // request below writes to.
    settings.SetDatabase(db.ConnectionString());
  }
  // Gives "(none)" when no row matches, so a missing row cannot pass for any stored name.
  std::string NameOf(int id) {
    TDbConnection c(db.ConnectionString());
    auto r = c.Query("SELECT Workstation_Name FROM Workstations WHERE Workstation_ID=:id", {{"id", int64_t{id}}});
    return r.Rows.empty() ? "(none)" : std::get<std::string>(r.Rows[0][0]);
  }
  // A rename that succeeds returns an empty body; its outcome is only in the response's status and
  // location.
  TWebResponse Post(const std::string& query) {
    TWebRequest request;
    request.Path = "/config/workstation.dws";
    request.Params = DecodeParams(query);
    TWebResponse response;
    EXPECT_EQ(config.DispatchConfig(request, response), "");
    return response;
  }

  // Members are built in declaration order: settings needs registry and interfaces, and config
  // needs settings, so this order must be kept.
  trawltest::TempDatabase db;
  platform::MemoryRegistry registry;
  platform::FixedInterfaceSource interfaces{{Eth0()}};
  TTrawlSettings settings{registry, interfaces, "/nonexistent/"};
  TDispatchConfig config{settings, interfaces};
};

TEST_F(WorkstationRename, RowsShowEveryWorkstationEscaped) {
  const std::string rows = BuildWorkstationRows(db.ConnectionString(), platform::DefaultClock());
  EXPECT_NE(rows.find("<tr><td>192.168.1.10</td><td>192.168.1.10</td>"), std::string::npos) << rows;
  EXPECT_NE(rows.find("<td>a&lt;b&gt;&amp;&quot;c</td><td>192.168.1.11</td>"), std::string::npos) << rows;
  EXPECT_NE(rows.find("name=\"id\" value=\"2\""), std::string::npos) << rows;
  // No raw markup from row 2's name may appear anywhere in the output.
  EXPECT_EQ(rows.find("a<b>"), std::string::npos);
  // Rows come ordered by address, so .10 comes before .11.
  EXPECT_LT(rows.find("192.168.1.10"), rows.find("192.168.1.11"));
}

TEST_F(WorkstationRename, ANameIsStoredAsGivenAndEmptyGivesTheAddressBack) {
  // Each "+" decodes to a blank, and the blanks around the name are trimmed: " Reception PC " is
  // stored as "Reception PC".
  TWebResponse r = Post("id=1&name=+Reception+PC+");
  EXPECT_EQ(r.Status, 302);
  EXPECT_EQ(r.Location, "/config/workstations.html");
  EXPECT_EQ(NameOf(1), "Reception PC");
  // Text that would change the statement is only a name.
  Post("id=1&name=x'%29%3B+DROP+TABLE+Workstations%3B--");
  EXPECT_EQ(NameOf(1), "x'); DROP TABLE Workstations;--");
  // An empty name gives row 1 its address back.
  Post("id=1&name=");
  EXPECT_EQ(NameOf(1), "192.168.1.10");
  EXPECT_EQ(NameOf(2), "a<b>&\"c");
}

TEST_F(WorkstationRename, BadValuesChangeNothing) {
  // An id that is not a number, a missing id, an id that names no row, a newline and a tab.
  const char* bad[] = {"id=x&name=a", "name=a", "id=99&name=a", "id=1&name=a%0Ab", "id=1&name=a%09b"};
  for (const char* query : bad) {
    TWebRequest request;
    request.Path = "/config/workstation.dws";
    request.Params = DecodeParams(query);
    TWebResponse response;
    EXPECT_THROW(config.DispatchConfig(request, response), EConvertError) << query;
  }
  TWebRequest request;
  request.Path = "/config/workstation.dws";
  // 256 characters, one over the limit, are rejected; 255 are stored whole below.
  request.Params = DecodeParams("id=1&name=" + std::string(kMaxWorkstationName + 1, 'a'));
  TWebResponse response;
  EXPECT_THROW(config.DispatchConfig(request, response), EConvertError);
  Post("id=1&name=" + std::string(kMaxWorkstationName, 'a'));
  EXPECT_EQ(NameOf(1), std::string(kMaxWorkstationName, 'a'));
}

}  // namespace
