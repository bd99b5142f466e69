// The list of schema upgrade steps and the code that runs them.
#include "storage/DbUpgrade.h"

#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "storage/DbAccess.h"
#include "storage/HostDays.h"

namespace {

int64_t UserVersion(TDbConnection& db) {
  TDbResultSet r = db.Query("PRAGMA user_version");
  if (r.Rows.empty() || !std::holds_alternative<int64_t>(r.Rows[0][0]))
    throw EDatabaseError("Database \"" + db.FilePath() + "\" has no schema version");
  return std::get<int64_t>(r.Rows[0][0]);
}

// Statements that rebuild a table under its own name with the columns given, copying
// every row with its ID, carrying the AUTOINCREMENT counter over (an ID freed by
// maintenance must stay unused) and making its index again.
std::string RebuildWithWideAddress(const std::string& table, const std::string& columns,
                                   const std::string& names, const std::string& index) {
  const std::string fresh = table + "_Widened";
  return "CREATE TABLE " + fresh + " (" + columns + ");" +
         "INSERT INTO " + fresh + " (" + names + ") SELECT " + names + " FROM " + table + ";" +
         "INSERT INTO sqlite_sequence (name, seq) SELECT '" + fresh + "', seq FROM sqlite_sequence WHERE name = '" +
         table + "' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = '" + fresh + "');" +
         "UPDATE sqlite_sequence SET seq = MAX(seq, (SELECT seq FROM sqlite_sequence WHERE name = '" + table +
         "')) WHERE name = '" + fresh + "' AND EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = '" + table + "');" +
         "DROP TABLE " + table + ";" +
         "ALTER TABLE " + fresh + " RENAME TO " + table + ";" + index + ";";
}

}  // namespace

// To change the schema: append a step here with the next number, make the same change
// in schema.sql and raise the version at its end (a test compares the two). A step adds;
// it never drops or rewrites measurements.
const std::vector<TUpgradeStep>& SchemaUpgradeSteps() {
  static const std::vector<TUpgradeStep> steps = {
      // Version 1: the address columns hold IPv6 text (up to 45 characters with an
      // embedded IPv4 tail). SQLite changes a declared type only by rebuilding the table;
      // IDs, rows and the AUTOINCREMENT high-water mark are kept.
      {1, RebuildWithWideAddress("Workstations",
                                 "Workstation_ID INTEGER PRIMARY KEY AUTOINCREMENT,"
                                 "  Workstation_Name VARCHAR(255) NOT NULL DEFAULT '',"
                                 "  IP_Address VARCHAR(45) NOT NULL DEFAULT ''",
                                 "Workstation_ID, Workstation_Name, IP_Address",
                                 "CREATE UNIQUE INDEX Workstations_Address ON Workstations (IP_Address)") +
              RebuildWithWideAddress("Hosts",
                                     "Host_ID INTEGER PRIMARY KEY AUTOINCREMENT,"
                                     "  Host_Name VARCHAR(255) COLLATE NOCASE NOT NULL DEFAULT '',"
                                     "  IP_Address VARCHAR(45) NOT NULL DEFAULT ''",
                                     "Host_ID, Host_Name, IP_Address",
                                     "CREATE UNIQUE INDEX Hosts_Name ON Hosts (Host_Name)")},
      // Version 2: capture statistics, one row per hour.
      {2,
       "CREATE TABLE Capture_Stats ("
       "  Stats_Date DATETIME NOT NULL,"
       "  Stats_Hour INTEGER NOT NULL,"
       "  Packets_Received BIGINT NOT NULL DEFAULT 0,"
       "  Packets_Dropped BIGINT NOT NULL DEFAULT 0,"
       "  Interface_Dropped BIGINT NOT NULL DEFAULT 0"
       ");"
       "CREATE UNIQUE INDEX Capture_Stats_Key ON Capture_Stats (Stats_Date, Stats_Hour)"},
      // Version 3: connections summed per remote host and day for the top-hosts reports,
      // kept by triggers, and filled once from the connections already stored.
      {3,
       "CREATE TABLE Host_Days (\n"
       "  Host_Day INTEGER NOT NULL,\n"
       "  Host_ID INTEGER NOT NULL,\n"
       "  Connections INTEGER NOT NULL DEFAULT 0,\n"
       "  Bytes_Recv BIGINT NOT NULL DEFAULT 0,\n"
       "  Bytes_Sent BIGINT NOT NULL DEFAULT 0,\n"
       "  PRIMARY KEY (Host_Day, Host_ID)\n"
       ") WITHOUT ROWID;\n"
       "CREATE TRIGGER Host_Days_Add AFTER INSERT ON Connections BEGIN\n"
       "  INSERT INTO Host_Days (Host_Day, Host_ID, Connections, Bytes_Recv, Bytes_Sent)\n"
       "  VALUES (CAST(NEW.Access_Time AS INTEGER), NEW.Host_ID, 1, NEW.Bytes_Recv, NEW.Bytes_Sent)\n"
       "  ON CONFLICT (Host_Day, Host_ID) DO UPDATE SET Connections = Connections + 1,\n"
       "    Bytes_Recv = Bytes_Recv + excluded.Bytes_Recv, Bytes_Sent = Bytes_Sent + excluded.Bytes_Sent;\n"
       "END;\n"
       "CREATE TRIGGER Host_Days_Remove AFTER DELETE ON Connections BEGIN\n"
       "  UPDATE Host_Days SET Connections = Connections - 1, Bytes_Recv = Bytes_Recv - OLD.Bytes_Recv,\n"
       "    Bytes_Sent = Bytes_Sent - OLD.Bytes_Sent\n"
       "  WHERE Host_Day = CAST(OLD.Access_Time AS INTEGER) AND Host_ID = OLD.Host_ID;\n"
       "  DELETE FROM Host_Days\n"
       "  WHERE Host_Day = CAST(OLD.Access_Time AS INTEGER) AND Host_ID = OLD.Host_ID AND Connections <= 0;\n"
       "END;\n"
       + kFillHostDays},
      // Version 4: the writer adds its connections to Host_Days itself, one row update
      // per host and day and pass; a trigger per inserted row cost as much as the row.
      {4, "DROP TRIGGER IF EXISTS Host_Days_Add"},
  };
  return steps;
}

int CurrentSchemaVersion() {
  const auto& steps = SchemaUpgradeSteps();
  return steps.empty() ? 0 : steps.back().ToVersion;
}

TSchemaUpgrade UpgradeDatabase(TDbConnection& db) { return UpgradeDatabase(db, SchemaUpgradeSteps()); }

TSchemaUpgrade UpgradeDatabase(TDbConnection& db, const std::vector<TUpgradeStep>& steps) {
  const int newest = steps.empty() ? 0 : steps.back().ToVersion;
  TSchemaUpgrade result;
  int64_t version = UserVersion(db);
  result.From = result.To = static_cast<int>(version);
  if (version > newest)
    throw EDatabaseError("Database \"" + db.FilePath() + "\" has schema version " + std::to_string(version) +
                         ", newer than this program's " + std::to_string(newest) +
                         "; it was written by a later Trawlmeter and is left as it is");
  if (version < 0) throw EDatabaseError("Database \"" + db.FilePath() + "\" has an invalid schema version");
  if (version == 0) {
    // Version 0 is also what any SQLite file says that never set one.
    TDbResultSet r = db.Query("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                              "('Users','Workstations','Hosts','Connections','Traffic')");
    if (std::get<int64_t>(r.Rows[0][0]) != 5)
      throw EDatabaseError("Database \"" + db.FilePath() + "\" is not a Trawlmeter database");
  }
  for (const TUpgradeStep& step : steps) {
    if (step.ToVersion <= result.To) continue;
    db.BeginTransaction();
    try {
      // Another process (a replay beside the service) may have upgraded meanwhile; the
      // write lock taken by BEGIN IMMEDIATE makes this reading final.
      int64_t now = UserVersion(db);
      if (now < step.ToVersion) {
        if (now != step.ToVersion - 1)
          throw EDatabaseError("schema version " + std::to_string(now) + " is not the step's starting version");
        if (!step.Sql.empty()) db.Execute(step.Sql);
        db.Execute("PRAGMA user_version = " + std::to_string(step.ToVersion));
      }
      db.Commit();
    } catch (const std::exception& e) {
      db.Rollback();
      throw EDatabaseError("Database \"" + db.FilePath() + "\" cannot be upgraded from schema version " +
                           std::to_string(result.To) + " to " + std::to_string(step.ToVersion) + ": " + e.what());
    }
    result.To = step.ToVersion;
  }
  return result;
}

std::string SchemaUpgradeText(const TSchemaUpgrade& upgrade) {
  return "Database upgraded from version " + std::to_string(upgrade.From) + " to " + std::to_string(upgrade.To);
}
