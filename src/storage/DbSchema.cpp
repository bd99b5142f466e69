// Creation of an empty database from schema.sql.
#include "storage/DbSchema.h"

#include <sqlite3.h>

#include <filesystem>

#include "common/Exceptions.h"

namespace {

// Runs one or more statements. The error text comes from sqlite3_exec's own message when it gives
// one, otherwise from the connection. err is freed before the throw, and the message names the
// path.
void Exec(sqlite3* db, const std::string& sql, const std::string& path) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw EDatabaseError("Cannot create database \"" + path + "\": " + msg);
  }
}

}  // namespace

void CreateDatabaseFromSchema(const std::string& path, const std::string& schemaSql) {
  std::error_code ec;
  // With an error_code, exists does not throw; a path whose existence cannot be checked is treated
  // as absent.
  if (std::filesystem::exists(path, ec))
    throw EDatabaseError("Cannot create database \"" + path + "\": the file exists");
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE the file could not be made. db may be set even when rc reports
  // failure, so the catch closes it.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK)
      throw EDatabaseError("Cannot create database \"" + path + "\": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    // The schema runs in one transaction, so a failing statement leaves no partial set of tables.
    Exec(db, "BEGIN", path);
    Exec(db, schemaSql, path);
    Exec(db, "COMMIT", path);
    // WAL is switched on after COMMIT, because the journal mode cannot change to WAL inside an
    // open transaction.
    Exec(db, "PRAGMA journal_mode=WAL", path);
  } catch (...) {
    // The connection is closed before the file and its -wal and -shm side files are removed.
    // Errors from remove are ignored so the original exception is rethrown.
    sqlite3_close_v2(db);
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + "-wal", ec);
    std::filesystem::remove(path + "-shm", ec);
    throw;
  }
  sqlite3_close_v2(db);
}
