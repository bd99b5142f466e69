// Schema versions. A database carries the version of its schema in PRAGMA user_version
// (0 for the first released schema, which set none); this program knows the steps that
// take a database from each earlier version to the next, and runs them in place when the
// writer opens the file. Steps only add (tables, columns, indexes, or a table rebuilt
// with every row kept), so an upgrade never loses a measurement.
#pragma once

#include <string>
#include <vector>

class TDbConnection;

// The newest version: the one this program writes and schema.sql ends by setting.
int CurrentSchemaVersion();

struct TSchemaUpgrade {
  int From = 0;
  int To = 0;
  bool Changed() const { return From != To; }
};

// Brings the database up to CurrentSchemaVersion(). Each step runs in one transaction
// together with its version bump, so a step that fails leaves the database at the last
// version completed and the next open tries again. Throws EDatabaseError for a database
// newer than this program, a database of version 0 without the product's tables (not a
// Trawlmeter database), and a failed step; the texts name the file and both versions.
TSchemaUpgrade UpgradeDatabase(TDbConnection& db);

// One step takes a database of version ToVersion - 1 to ToVersion; Sql may hold several
// statements.
struct TUpgradeStep {
  int ToVersion;
  std::string Sql;
};

// This program's steps, in version order without gaps (the list lives in DbUpgrade.cpp).
const std::vector<TUpgradeStep>& SchemaUpgradeSteps();

// UpgradeDatabase with a list of steps of the caller's, for tests of the mechanism.
TSchemaUpgrade UpgradeDatabase(TDbConnection& db, const std::vector<TUpgradeStep>& steps);

// "Database upgraded from version X to Y", for the log.
std::string SchemaUpgradeText(const TSchemaUpgrade& upgrade);
