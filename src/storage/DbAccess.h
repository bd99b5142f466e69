// The database access layer over SQLite: connections named by an ADO-style connection
// string ("Provider=SQLite;Data Source=<path>"), statements with named parameters,
// queries that report field names, ADO type codes and values. Every connection opens an
// existing file (never creates one), uses WAL and a busy timeout, and offers DATE() as
// today's local day number so the stored SQL works as written.
#pragma once

#include <cstdint>
#include <memory>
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
  adUnsignedSmallInt = 18,
  adBigInt = 20,
  adVarWChar = 202,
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
  int AdoType = adVarWChar;
};

struct TDbResultSet {
  std::vector<TDbField> Fields;
  std::vector<std::vector<TDbValue>> Rows;
};

class TDbConnection {
 public:
  // Opens the database named by the connection string. Throws EDatabaseError naming an
  // unknown provider, a missing Data Source or a file that cannot be opened.
  // The clock gives DATE(); null means the system clock.
  explicit TDbConnection(const std::string& connectionString, const platform::Clock* clock = nullptr);
  ~TDbConnection();
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  // Runs a query and gathers the whole result. Throws EDatabaseError.
  TDbResultSet Query(const std::string& sql, const std::vector<TDbParam>& params = {});
  // Runs a statement; returns the number of rows it changed. Throws EDatabaseError.
  int64_t Execute(const std::string& sql, const std::vector<TDbParam>& params = {});

  void BeginTransaction();
  void Commit();
  void Rollback();

  const std::string& FilePath() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Text of a value as a plain table cell shows it: null is empty, reals in the shortest
// form that reads back the same.
std::string DbValueText(const TDbValue& value);
