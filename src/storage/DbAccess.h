// The database access layer over SQLite: connections named by an ADO-style connection
// string ("Provider=SQLite;Data Source=<path>"), statements with named parameters,
// queries that report field names, ADO type codes and values. Every connection opens an
// existing file (never creates one), uses WAL and a busy timeout, and offers DATE() as
// today's local day number so the stored SQL works as written.
//
// Compaction (CompactDatabase) replaces the database file by renaming a compacted copy
// over it. A connection that stayed open across that rename would keep the old file
// while sharing the -wal/-shm files of the new one, so the two must never overlap in
// this process: every TDbConnection holds a share of a process-wide gate for its whole
// life, and compaction waits (bounded) until no connection is open and keeps new ones
// waiting until the rename is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {
class Clock;
}

// ADO data type codes that the table renderer tests.
enum TAdoType : int {
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBoolean = 11,
  adUnsignedSmallInt = 18,
  adBigInt = 20,
  adVarWChar = 202,
  adVarBinary = 204,
};

// A value read or bound: null, integer, real or text. Date-times are reals (days since
// 1899-12-30) and come back with the field type adDate.
using TDbValue = std::variant<std::monostate, int64_t, double, std::string>;

struct TDbParam {
  std::string Name;  // without the leading ':'
  TDbValue Value;
};

struct TDbField {
  std::string Name;
  // From the column's declared type: DATETIME/DATE/TIME -> adDate, BIGINT -> adBigInt,
  // other INT types -> adInteger, REAL/DOUBLE/FLOAT/NUMERIC -> adDouble, text types ->
  // adVarWChar, BLOB -> adVarBinary. An expression without a declared type takes the
  // storage class of its first non-null value (integer -> adBigInt, real -> adDouble,
  // text -> adVarWChar, blob -> adVarBinary); all null -> adVarWChar.
  int AdoType = adVarWChar;
};

struct TDbResultSet {
  std::vector<TDbField> Fields;
  std::vector<std::vector<TDbValue>> Rows;
};

// The parts of a connection string this layer reads. Attributes are "name=value"
// separated by ";"; names are compared without regard to case and trimmed of blanks,
// values are taken verbatim.
struct TConnectionStringParts {
  std::optional<std::string> Provider;
  std::optional<std::string> DataSource;
};
TConnectionStringParts ParseConnectionString(const std::string& connectionString);

// True when the provider is SQLite (letter case ignored).
bool IsSQLiteProvider(const TConnectionStringParts& parts);

// The connection string with the value of every password attribute ("Password",
// "Jet OLEDB:Database Password", "PWD", any letter case) left out, for the log.
std::string ConnectionStringForLog(const std::string& connectionString);

class TDbConnection {
 public:
  // Opens the database named by the connection string. Throws EDatabaseError naming an
  // unknown provider, a missing Data Source or a file that cannot be opened.
  // The clock gives DATE(); null means the system clock. A read-only connection refuses
  // every statement that would change the file.
  explicit TDbConnection(const std::string& connectionString, const platform::Clock* clock = nullptr,
                         bool readOnly = false);
  ~TDbConnection();
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  // Runs the first statement of the text and gathers the whole result. Every ":name" of
  // the statement must be given. Throws EDatabaseError.
  TDbResultSet Query(const std::string& sql, const std::vector<TDbParam>& params = {});
  // Runs a statement (or several separated by ";"); returns the number of rows the last
  // one changed. Throws EDatabaseError.
  int64_t Execute(const std::string& sql, const std::vector<TDbParam>& params = {});

  // BEGIN IMMEDIATE: takes the write lock at once (waiting up to the busy timeout), so
  // a transaction never fails half-way because another connection wrote meanwhile.
  void BeginTransaction();
  void Commit();
  // Does nothing when no transaction is open.
  void Rollback();
  bool InTransaction() const;

  const std::string& FilePath() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Text of a value as a plain table cell shows it: null is empty, reals in the shortest
// form that reads back the same.
std::string DbValueText(const TDbValue& value);

// Makes tempPath a compacted copy of the database file at dbPath (VACUUM INTO) and
// renames it over dbPath in one step. A file left at tempPath is removed first. Waits up
// to waitForConnections for this process's open connections to close (new ones wait
// meanwhile); refuses when they do not, or when another process has the database open.
// On any failure the database file is untouched, tempPath is removed, and an
// EDatabaseError or EInOutError says why. The caller must have closed its own
// connections to the file.
void CompactDatabase(const std::string& dbPath, const std::string& tempPath,
                     std::chrono::milliseconds waitForConnections);

// Writes a database whose file was deleted while the connection had it open back to
// dbPath: copies everything committed through the connection into tempPath (VACUUM
// INTO), closes the connection (it is reset), and renames the copy to dbPath once no
// other connection of this process is open (waiting up to waitForConnections). When the
// connection is already null, a copy left at tempPath by an earlier call that had to
// wait is put in place. Throws EDatabaseError or EInOutError; a copy made stays at
// tempPath for the next call. Nothing is done to a file that is back at dbPath.
void RestoreDeletedDatabase(std::unique_ptr<TDbConnection>& connection, const std::string& dbPath,
                            const std::string& tempPath, std::chrono::milliseconds waitForConnections);
