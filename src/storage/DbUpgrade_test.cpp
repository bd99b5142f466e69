// Tests of schema versions: databases of the first release upgraded in place with their
// rows, the step mechanism, and databases this program must not touch.
#include "storage/DbUpgrade.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "storage/DbAccess.h"
#include "storage/DbSchema.h"
#include "storage/HostDays.h"
#include "support/TempDatabase.h"

using trawltest::TempDatabase;

namespace {

int64_t Int(const TDbValue& v) { return std::get<int64_t>(v); }
// DbValueText renders every cell as text, including NULL as an empty string, so rows can be
// compared as strings.
std::string Text(const TDbValue& v) { return DbValueText(v); }

int64_t UserVersion(TDbConnection& c) { return Int(c.Query("PRAGMA user_version").Rows[0][0]); }

// What reports and the writer see of a schema: every table's columns (name, type, not
// null, default, key) and every index with its columns, in a stable order.
std::string SchemaShape(TDbConnection& c) {
  std::string shape;
  auto objects = c.Query("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
  for (const auto& o : objects.Rows) {
    const std::string type = Text(o[0]), name = Text(o[1]);
    shape += type + " " + name + ":";
    auto columns = c.Query(type == "table" ? "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(:n)"
                                           : "SELECT name, '', \"desc\", coll, key FROM pragma_index_xinfo(:n)",
                           {{"n", name}});
    for (const auto& col : columns.Rows) {
      shape += " (";
      for (const auto& v : col) shape += Text(v) + ",";
      shape += ")";
    }
    shape += "\n";
  }
  return shape;
}

// Returns the message of the EDatabaseError the upgrade throws, or a marker text when it succeeds,
// so callers can search the text.
std::string UpgradeError(TDbConnection& c, const std::vector<TUpgradeStep>& steps) {
  try {
    UpgradeDatabase(c, steps);
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no EDatabaseError)";
}

TEST(SchemaVersion, HostDaysFollowTheConnectionsTheyAreMadeFrom) {
  TempDatabase db;
  TDbConnection c(db.ConnectionString());
  const char* insert =
      "INSERT INTO Connections (User_ID, Workstation_ID, Host_ID, Resource, Protocol, Port, Access_Time,"
      " Duration, Bytes_Recv, Bytes_Sent) VALUES (1, 1, :h, '', 0, 80, :t, 0, :r, :s)";
  struct {
    int64_t host;
    double time;
    int64_t recv, sent;
  } rows[] = {{1, 45000.1, 100, 10}, {1, 45000.9, 200, 20}, {2, 45000.5, 5, 5}, {1, 45001.0, 7, 7},
              {1, 45001.99999, 1, 1}};
  for (const auto& r : rows) c.Execute(insert, {{"h", r.host}, {"t", r.time}, {"r", r.recv}, {"s", r.sent}});
  // Rows inserted here (not by the writer, which adds its own sums) are summed once.
  c.Execute(kFillHostDays);
  // Retention deletes the oldest; a host whose last connection of a day goes leaves no row.
  c.Execute("DELETE FROM Connections WHERE Host_ID = 2 OR (Access_Time < 45000.5 AND Host_ID = 1)");
  const char* both =
      "SELECT Host_Day, Host_ID, Connections, Bytes_Recv, Bytes_Sent FROM Host_Days ORDER BY 1, 2";
  const char* fromConnections =
      "SELECT CAST(Access_Time AS INTEGER), Host_ID, COUNT(*), SUM(Bytes_Recv), SUM(Bytes_Sent)"
      " FROM Connections GROUP BY 1, 2 ORDER BY 1, 2";
  // The kept sums must equal sums recomputed from the remaining connections.
  TDbResultSet kept = c.Query(both), expected = c.Query(fromConnections);
  ASSERT_EQ(kept.Rows.size(), 2u);
  EXPECT_EQ(kept.Rows, expected.Rows);
  EXPECT_EQ(Int(kept.Rows[0][2]), 1);    // day 45000: the 200-byte one is left
  EXPECT_EQ(Int(kept.Rows[1][3]), 8);    // day 45001: two connections, 7 + 1

  // A database of version 2 with connections gets its sums when it is upgraded.
  TempDatabase old("old.db");
  TDbConnection o(old.ConnectionString());
  for (const auto& r : rows) o.Execute(insert, {{"h", r.host}, {"t", r.time}, {"r", r.recv}, {"s", r.sent}});
  // Dropping the table and its remaining trigger and setting the version back to 2 makes the
  // upgrade run step 3, which creates and fills Host_Days, and step 4.
  o.Execute("DROP TRIGGER Host_Days_Remove; DROP TABLE Host_Days; PRAGMA user_version = 2");
  EXPECT_EQ(UpgradeDatabase(o).To, CurrentSchemaVersion());
  EXPECT_EQ(o.Query(both).Rows, o.Query(fromConnections).Rows);
  // Three rows: host 1 and host 2 on day 45000, and host 1 on day 45001.
  EXPECT_EQ(o.Query(both).Rows.size(), 3u);
  // The per-row trigger of version 3 is gone again: the writer sums its own rows.
  EXPECT_EQ(o.Query("SELECT name FROM sqlite_master WHERE type = 'trigger'").Rows,
            (std::vector<std::vector<TDbValue>>{{std::string("Host_Days_Remove")}}));
}

}  // namespace

TEST(SchemaVersion, SchemaSqlMakesTheNewestVersionAndTheStepsHaveNoGaps) {
  const auto& steps = SchemaUpgradeSteps();
  // Step i must lead to version i + 1, so versions run 1, 2, 3 and so on without gaps.
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].ToVersion, static_cast<int>(i) + 1);
  TempDatabase db;
  TDbConnection c(db.ConnectionString());
  // A database made from schema.sql already carries the newest version, so upgrading it changes
  // nothing.
  EXPECT_EQ(UserVersion(c), CurrentSchemaVersion());
  EXPECT_FALSE(UpgradeDatabase(c).Changed());
}

TEST(SchemaVersion, AFirstReleaseDatabaseIsUpgradedInPlaceKeepsItsRowsAndEndsLikeANewOne) {
  // The first-release schema is filled inside a block, so that connection is closed before the
  // upgrade opens its own.
  TempDatabase old("old.db", trawltest::SchemaV0Text());
  {
    TDbConnection c(old.ConnectionString());
    c.Execute(
        "INSERT INTO Users (User_Name, User_Domain) VALUES ('10.0.0.7', 'DOMAIN');"
        "INSERT INTO Workstations (Workstation_Name, IP_Address) VALUES ('pc7', '10.0.0.7');"
        "INSERT INTO Hosts (Host_Name, IP_Address) VALUES ('www.example.com', '93.184.216.34');"
        "INSERT INTO Connections VALUES (1, 1, 1, '/index.html', 80, 80, 45000.5, 3, 5000000000, 200);"
        "INSERT INTO Traffic VALUES (45000, 10, 1, 1, 1, 2, 3, 4, 5, 6)");
  }
  TDbConnection c(old.ConnectionString());
  TSchemaUpgrade up = UpgradeDatabase(c);
  EXPECT_EQ(up.From, 0);
  EXPECT_EQ(up.To, CurrentSchemaVersion());
  EXPECT_EQ(UserVersion(c), CurrentSchemaVersion());
  // SchemaUpgradeText only formats the two numbers. {0, 2} is not the upgrade just run.
  EXPECT_EQ(SchemaUpgradeText({0, 2}), "Database upgraded from version 0 to 2");

  struct Case {
    const char* sql;
    const char* row;
  } kept[] = {
      {"SELECT User_ID, User_Name, User_Domain FROM Users", "1|10.0.0.7|DOMAIN"},
      {"SELECT Workstation_ID, Workstation_Name, IP_Address FROM Workstations", "1|pc7|10.0.0.7"},
      {"SELECT Host_ID, Host_Name, IP_Address FROM Hosts", "1|www.example.com|93.184.216.34"},
      {"SELECT User_ID, Workstation_ID, Host_ID, Resource, Protocol, Port, Access_Time, Duration, Bytes_Recv, "
       "Bytes_Sent FROM Connections",
       "1|1|1|/index.html|80|80|45000.5|3|5000000000|200"},
      {"SELECT Traffic_Date, Traffic_Hour, User_ID, Workstation_ID, ICMP_Recv, ICMP_Sent, TCP_Recv, TCP_Sent, "
       "UDP_Recv, UDP_Sent FROM Traffic",
       "45000|10|1|1|1|2|3|4|5|6"},
  };
  for (const auto& k : kept) {
    auto r = c.Query(k.sql);
    ASSERT_EQ(r.Rows.size(), 1u) << k.sql;
    std::string row;
    // Cells are joined with |. 5000000000 and 45000.5 must survive the table rebuilds unchanged.
    for (const auto& v : r.Rows[0]) row += (row.empty() ? "" : "|") + Text(v);
    EXPECT_EQ(row, k.row);
  }
  // The steps and schema.sql describe the same schema.
  TempDatabase fresh("fresh.db");
  TDbConnection f(fresh.ConnectionString());
  // The upgraded schema must match a fresh one column by column and index by index, and SQLite's
  // integrity check must report "ok".
  EXPECT_EQ(SchemaShape(c), SchemaShape(f));
  EXPECT_EQ(Text(c.Query("PRAGMA integrity_check").Rows[0][0]), "ok");
}

// Version 1 rebuilds Workstations and Hosts with wider address columns: every row keeps
// its ID, an ID freed before the upgrade stays unused, the unique indexes still hold,
// and IPv6 text goes in.
TEST(SchemaVersion, WideningTheAddressColumnsKeepsIdsAndTheirHighWaterMark) {
  // Workstations get IDs 1, 2 and 3, then 3 is deleted. Hosts get 1 and 2, then 2 is deleted. The
  // upgrade must carry these high-water marks into the rebuilt tables.
  TempDatabase old("old.db", trawltest::SchemaV0Text());
  {
    TDbConnection c(old.ConnectionString());
    c.Execute(
        "INSERT INTO Workstations (Workstation_Name, IP_Address) VALUES ('pc7', '10.0.0.7');"
        "INSERT INTO Workstations (Workstation_Name, IP_Address) VALUES ('pc8', '10.0.0.8');"
        "INSERT INTO Workstations (Workstation_Name, IP_Address) VALUES ('pc9', '10.0.0.9');"
        "DELETE FROM Workstations WHERE Workstation_ID = 3;"
        "INSERT INTO Hosts (Host_Name, IP_Address) VALUES ('a.example', '192.0.2.1');"
        "INSERT INTO Hosts (Host_Name, IP_Address) VALUES ('b.example', '192.0.2.2');"
        "DELETE FROM Hosts WHERE Host_ID = 2");
  }
  TDbConnection c(old.ConnectionString());
  UpgradeDatabase(c);
  const std::string v6 = "2001:db8:ffff:ffff:ffff:ffff:255.255.255.255";  // 45 characters
  c.Execute("INSERT INTO Workstations (Workstation_Name, IP_Address) VALUES (:a, :a)", {{"a", v6}});
  c.Execute("INSERT INTO Hosts (Host_Name, IP_Address) VALUES ('c.example', '2001:db8::1')");
  auto ws = c.Query("SELECT Workstation_ID, IP_Address FROM Workstations ORDER BY Workstation_ID").Rows;
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_EQ(Int(ws[0][0]), 1);
  EXPECT_EQ(Int(ws[1][0]), 2);
  EXPECT_EQ(Int(ws[2][0]), 4);  // 3 was freed before the upgrade
  EXPECT_EQ(Text(ws[2][1]), v6);
  // The new host gets 3, not 2, because the counter was copied into sqlite_sequence.
  EXPECT_EQ(Int(c.Query("SELECT Host_ID FROM Hosts WHERE Host_Name = 'c.example'").Rows[0][0]), 3);
  // The unique indexes were recreated. 'A.EXAMPLE' clashes with 'a.example' because Host_Name
  // compares with NOCASE.
  EXPECT_THROW(c.Execute("INSERT INTO Workstations (IP_Address) VALUES ('10.0.0.7')"), EDatabaseError);
  EXPECT_THROW(c.Execute("INSERT INTO Hosts (Host_Name) VALUES ('A.EXAMPLE')"), EDatabaseError);
  // The rebuilt column reports the wider declared type.
  EXPECT_EQ(Text(c.Query("SELECT type FROM pragma_table_info('Hosts') WHERE name = 'IP_Address'").Rows[0][0]),
            "VARCHAR(45)");
}

TEST(SchemaVersion, EachStepCommitsWithItsVersionAndAFailedStepLeavesTheLastGoodOne) {
  TempDatabase db("steps.db", trawltest::SchemaV0Text());
  TDbConnection c(db.ConnectionString());
  // Step 3's second statement names a table that does not exist. The whole step, ADD COLUMN
  // included, must roll back, leaving version 2 with the two rows of step 2.
  std::vector<TUpgradeStep> steps = {
      {1, "CREATE TABLE Extra (x INTEGER)"},
      {2, "INSERT INTO Extra VALUES (1); INSERT INTO Extra VALUES (2)"},
      {3, "ALTER TABLE Extra ADD COLUMN y INTEGER DEFAULT 5; INSERT INTO NoSuchTable VALUES (1)"},
  };
  std::string error = UpgradeError(c, steps);
  EXPECT_NE(error.find("cannot be upgraded from schema version 2 to 3"), std::string::npos) << error;
  EXPECT_EQ(UserVersion(c), 2);
  EXPECT_EQ(Int(c.Query("SELECT COUNT(*) FROM Extra").Rows[0][0]), 2);
  EXPECT_EQ(c.Query("SELECT * FROM Extra").Fields.size(), 1u);  // step 3's column rolled back
  // The failed step must not leave a transaction open on the connection.
  EXPECT_FALSE(c.InTransaction());

  steps[2].Sql = "ALTER TABLE Extra ADD COLUMN y INTEGER DEFAULT 5";
  // The retry starts at 2 and reaches 3. Two rows with y defaulting to 5 sum to 10, and a further
  // run changes nothing.
  TSchemaUpgrade up = UpgradeDatabase(c, steps);
  EXPECT_EQ(up.From, 2);
  EXPECT_EQ(up.To, 3);
  EXPECT_EQ(Int(c.Query("SELECT SUM(y) FROM Extra").Rows[0][0]), 10);
  EXPECT_FALSE(UpgradeDatabase(c, steps).Changed());
}

TEST(SchemaVersion, NewerAndForeignDatabasesAreRefusedAndLeftAsTheyAre) {
  // Three cases: a version one above this program's, a foreign table at version 0, and a database
  // with no tables at version 0.
  const std::string newer = std::to_string(CurrentSchemaVersion() + 1);
  struct Case {
    const char* what;
    std::string schema;
    std::string error;
  } cases[] = {
      {"newer", trawltest::SchemaText() + ";PRAGMA user_version=" + newer,
       "has schema version " + newer + ", newer than this program's " + std::to_string(CurrentSchemaVersion())},
      {"foreign", "CREATE TABLE Notes (x TEXT)", "is not a Trawlmeter database"},
      {"empty schema", "PRAGMA user_version=0", "is not a Trawlmeter database"},
  };
  for (const auto& k : cases) {
    TempDatabase db("x.db", k.schema);
    TDbConnection c(db.ConnectionString());
    // Shape plus version, taken before and after, must be identical, so a refused database is left
    // untouched.
    std::string before = SchemaShape(c) + Text(c.Query("PRAGMA user_version").Rows[0][0]);
    std::string error = UpgradeError(c, SchemaUpgradeSteps());
    EXPECT_NE(error.find(k.error), std::string::npos) << k.what << ": " << error;
    // Each error text must name the file's path.
    EXPECT_NE(error.find(db.Path()), std::string::npos) << k.what;
    EXPECT_EQ(SchemaShape(c) + Text(c.Query("PRAGMA user_version").Rows[0][0]), before) << k.what;
  }
}
