// The list of schema upgrade steps and the code that runs them.
#include "storage/DbUpgrade.h"

#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "storage/DbAccess.h"

namespace {

int64_t UserVersion(TDbConnection& db) {
  TDbResultSet r = db.Query("PRAGMA user_version");
  if (r.Rows.empty() || !std::holds_alternative<int64_t>(r.Rows[0][0]))
    throw EDatabaseError("Database \"" + db.FilePath() + "\" has no schema version");
  return std::get<int64_t>(r.Rows[0][0]);
}

}  // namespace

// To change the schema: append a step here with the next number, make the same change
// in schema.sql and raise the version at its end (a test compares the two). A step adds;
// it never drops or rewrites measurements.
const std::vector<TUpgradeStep>& SchemaUpgradeSteps() {
  static const std::vector<TUpgradeStep> steps = {
      // Version 1 widens the address columns (IPv6, workstation names); its statements
      // come with that change.
      {1, ""},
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
