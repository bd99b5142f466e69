// SQLite behind the ADO-shaped operations the rest of the system uses: opening by
// connection string, named parameters, typed results, transactions and compaction.
#include "storage/DbAccess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Statement texts the writer repeats are kept prepared; the cache is dropped whole when
// it grows past this, which only ad-hoc report SQL could make it do.
constexpr size_t kStatementCacheLimit = 64;

// SQLite's memory statistics take a process-wide mutex on every allocation it makes;
// nothing here reads them. The setting only takes before SQLite's first use, so it is
// made while the program starts.
[[maybe_unused]] const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool IsPasswordName(const std::string& name) {
  std::string lower = LowerCase(Trim(name));
  return lower.find("password") != std::string::npos || lower == "pwd";
}

// ---------------------------------------------------------------------------
// The gate between open connections and a compaction's rename (see DbAccess.h). A
// counter rather than a shared mutex, because a connection may be opened on one thread
// and closed on another.
class ConnectionGate {
 public:
  void Enter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !compacting_; });
    ++open_;
  }
  void Leave() {
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  }
  bool TryEnterExclusive(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return !compacting_; })) return false;
    compacting_ = true;  // new connections wait from here on, so the count can only fall
    if (!changed_.wait_for(lock, wait, [&] { return open_ == 0; })) {
      compacting_ = false;
      changed_.notify_all();
      return false;
    }
    return true;
  }
  void LeaveExclusive() {
    std::lock_guard lock(mutex_);
    compacting_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 0;
  bool compacting_ = false;
};

ConnectionGate& Gate() {
  static ConnectionGate gate;
  return gate;
}

std::string ErrorOf(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// SQLite reads a name starting with "file:" as a URI when URIs are enabled, which could
// turn a configured path into open options; a leading "./" keeps it a plain file name.
std::string PlainFileName(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

// False for an existing file that does not begin with SQLite's header (an empty file
// among them); a missing file is left to SQLite, which refuses it without creating it.
bool LooksLikeDatabaseFile(const std::string& path) {
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char head[sizeof kMagic];
  ssize_t n;
  do {
    n = ::read(fd, head, sizeof head);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

void DateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* clock = static_cast<const platform::Clock*>(sqlite3_user_data(ctx));
  sqlite3_result_double(ctx, std::floor(clock->Now()));
}

int AdoTypeOfDeclared(const char* decl) {
  std::string t = UpperCase(decl);
  if (t.find("DATE") != std::string::npos || t.find("TIME") != std::string::npos) return adDate;
  if (t.find("BIGINT") != std::string::npos) return adBigInt;
  if (t.find("SMALLINT") != std::string::npos) return adSmallInt;
  if (t.find("INT") != std::string::npos) return adInteger;
  if (t.find("BOOL") != std::string::npos) return adBoolean;
  if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos ||
      t.find("CLOB") != std::string::npos)
    return adVarWChar;
  if (t.find("BLOB") != std::string::npos) return adVarBinary;
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos || t.find("NUMERIC") != std::string::npos ||
      t.find("DECIMAL") != std::string::npos)
    return adDouble;
  return adVarWChar;
}

int AdoTypeOfValue(const TDbValue& v) {
  if (std::holds_alternative<int64_t>(v)) return adBigInt;
  if (std::holds_alternative<double>(v)) return adDouble;
  return adVarWChar;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection strings

TConnectionStringParts ParseConnectionString(const std::string& connectionString) {
  TConnectionStringParts parts;
  size_t pos = 0;
  while (pos <= connectionString.size()) {
    size_t end = connectionString.find(';', pos);
    if (end == std::string::npos) end = connectionString.size();
    std::string attr = connectionString.substr(pos, end - pos);
    size_t eq = attr.find('=');
    if (eq != std::string::npos) {
      std::string name = LowerCase(Trim(attr.substr(0, eq)));
      std::string value = attr.substr(eq + 1);
      // The first occurrence counts, as a reader scanning left to right would take it.
      if (name == "provider" && !parts.Provider) parts.Provider = Trim(value);
      if (name == "data source" && !parts.DataSource) parts.DataSource = value;
    }
    pos = end + 1;
  }
  return parts;
}

bool IsSQLiteProvider(const TConnectionStringParts& parts) {
  return parts.Provider && SameText(*parts.Provider, "SQLite");
}

std::string ConnectionStringForLog(const std::string& connectionString) {
  std::string out;
  size_t pos = 0;
  while (pos <= connectionString.size()) {
    size_t end = connectionString.find(';', pos);
    bool last = end == std::string::npos;
    if (last) end = connectionString.size();
    std::string attr = connectionString.substr(pos, end - pos);
    size_t eq = attr.find('=');
    if (eq != std::string::npos && IsPasswordName(attr.substr(0, eq))) attr.erase(eq + 1);
    out += attr;
    if (!last) out += ';';
    pos = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Connection

struct TDbConnection::Impl {
  sqlite3* db = nullptr;
  std::string path;
  const platform::Clock* clock = nullptr;
  bool gateEntered = false;
  std::unordered_map<std::string, sqlite3_stmt*> cache;
  const std::pair<const std::string, sqlite3_stmt*>* last = nullptr;  // in cache; null when emptied

  ~Impl() { Close(); }

  void Close() {
    for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
    cache.clear();
    last = nullptr;
    if (db) {
      sqlite3_close_v2(db);
      db = nullptr;
    }
    if (gateEntered) {
      Gate().Leave();
      gateEntered = false;
    }
  }

  [[noreturn]] void Fail(const std::string& what) const { throw EDatabaseError(what + ": " + ErrorOf(db)); }

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : ErrorOf(db);
      sqlite3_free(err);
      throw EDatabaseError(msg);
    }
  }

  // A prepared statement for a repeated text, reset and unbound, owned by the cache.
  // When the text holds further statements after the first, *more is set and nothing is
  // cached (only Execute runs such texts, statement by statement).
  sqlite3_stmt* Cached(const std::string& sql, bool* more = nullptr) {
    if (more) *more = false;
    // The writer runs one statement row after row: comparing with the last text is
    // cheaper than hashing it.
    if (last && sql == last->first) return last->second;
    auto it = cache.find(sql);
    if (it != cache.end()) {
      last = &*it;
      return it->second;
    }
    if (cache.size() >= kStatementCacheLimit) {
      for (auto& [s, stmt] : cache) sqlite3_finalize(stmt);
      cache.clear();
      last = nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           &tail) != SQLITE_OK)
      Fail("Cannot prepare statement");
    if (!stmt) throw EDatabaseError("The statement text is empty");
    if (more && tail && !Trim(tail).empty()) {
      sqlite3_finalize(stmt);
      *more = true;
      return nullptr;
    }
    last = &*cache.emplace(sql, stmt).first;
    return stmt;
  }

  int64_t ExecuteScript(const std::string& sql, const std::vector<TDbParam>& params) {
    int64_t changes = 0;
    const char* next = sql.c_str();
    const char* end = sql.c_str() + sql.size();
    while (next < end) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &stmt, &next) != SQLITE_OK)
        Fail("Cannot prepare statement");
      if (!stmt) continue;  // blanks or a comment after the last statement
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(stmt, sqlite3_finalize);
      Bind(stmt, params);
      int64_t before = sqlite3_total_changes64(db);
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) Fail("Statement failed");
      changes = sqlite3_total_changes64(db) == before ? 0 : sqlite3_changes64(db);
    }
    return changes;
  }

  void Bind(sqlite3_stmt* stmt, const std::vector<TDbParam>& params) {
    int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(stmt, i);
      if (!name) throw EDatabaseError("Statement parameters must be named (\":name\")");
      // Callers usually list the values in the statement's order: try that place first.
      const TDbParam* found = nullptr;
      if (static_cast<size_t>(i) <= params.size() &&
          (params[static_cast<size_t>(i) - 1].Name == name + 1 || SameText(params[static_cast<size_t>(i) - 1].Name, name + 1)))
        found = &params[static_cast<size_t>(i) - 1];
      for (size_t k = 0; !found && k < params.size(); ++k)
        if (SameText(params[k].Name, name + 1)) found = &params[k];
      if (!found) throw EDatabaseError(std::string("No value given for parameter ") + name);
      int rc = SQLITE_OK;
      const TDbValue& v = found->Value;
      if (std::holds_alternative<std::monostate>(v))
        rc = sqlite3_bind_null(stmt, i);
      else if (auto* n = std::get_if<int64_t>(&v))
        rc = sqlite3_bind_int64(stmt, i, *n);
      else if (auto* d = std::get_if<double>(&v))
        rc = sqlite3_bind_double(stmt, i, *d);
      else {
        const auto& s = std::get<std::string>(v);
        rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) Fail(std::string("Cannot bind parameter ") + name);
    }
  }
};

namespace {

// Leaves a cached statement reset and unbound however the use of it ends.
struct StatementUse {
  sqlite3_stmt* stmt;
  ~StatementUse() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

TDbValue ColumnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      int len = sqlite3_column_bytes(stmt, i);
      return std::string(text ? text : "", static_cast<size_t>(len));
    }
  }
}

}  // namespace

TDbConnection::TDbConnection(const std::string& connectionString, const platform::Clock* clock, bool readOnly)
    : impl_(std::make_unique<Impl>()) {
  TConnectionStringParts parts = ParseConnectionString(connectionString);
  if (!parts.Provider) throw EDatabaseError("The connection string names no provider");
  if (!IsSQLiteProvider(parts))
    throw EDatabaseError("Unknown database provider \"" + *parts.Provider + "\" (expected SQLite)");
  if (!parts.DataSource || parts.DataSource->empty())
    throw EDatabaseError("The connection string has no Data Source");

  Impl& d = *impl_;
  d.path = *parts.DataSource;
  d.clock = clock ? clock : &platform::DefaultClock();
  Gate().Enter();
  d.gateEntered = true;

  // SQLite takes an empty file for a new database and would write its header (and a
  // WAL beside it) at the first pragma; a file that some setting names by mistake must
  // be refused untouched instead.
  if (!LooksLikeDatabaseFile(d.path)) {
    d.Close();
    throw EDatabaseError("Cannot open database \"" + d.path + "\": file is not a database");
  }
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(PlainFileName(d.path).c_str(), &d.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = ErrorOf(d.db);
    d.Close();
    throw EDatabaseError("Cannot open database \"" + d.path + "\": " + msg);
  }
  sqlite3_extended_result_codes(d.db, 1);
  sqlite3_busy_timeout(d.db, kBusyTimeoutMs);
  try {
    // Reading the journal mode reads the header, so a file that is no database fails
    // here rather than at the first statement. A read-only connection takes the mode the
    // file already has (the delivered database is in WAL mode).
    d.Exec(readOnly ? "PRAGMA schema_version" : "PRAGMA journal_mode=WAL");
    // The writer inserts into several indexes at scattered places; a page cache of a
    // few MB keeps their inner pages in memory. A reader (a report query) lives for one
    // query and reads mostly in order: 1 MB bounds what many of them hold at once.
    d.Exec(readOnly ? "PRAGMA cache_size=-1024" : "PRAGMA cache_size=-16384");
    // In WAL mode NORMAL syncs at checkpoints instead of at every commit. A killed
    // process loses nothing committed (the log is in the system's cache); a power cut
    // keeps the file sound and loses at most the passes since the last checkpoint. A
    // sync per pass would otherwise set the writer's pace on a slow disk.
    if (!readOnly) d.Exec("PRAGMA synchronous=NORMAL");
    // A pass inserts into several indexes at scattered places, so its log holds many
    // pages; checkpointing after every 4 MB (the default) would copy them into the file
    // and sync it about once per pass. 32 MB lets a page changed by several passes be
    // copied once.
    if (!readOnly) d.Exec("PRAGMA wal_autocheckpoint=8192");
  } catch (const EDatabaseError& e) {
    d.Close();
    throw EDatabaseError("Cannot open database \"" + d.path + "\": " + e.what());
  }
  if (sqlite3_create_function_v2(d.db, "DATE", 0, SQLITE_UTF8, const_cast<platform::Clock*>(d.clock),
                                 DateFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string msg = ErrorOf(d.db);
    d.Close();
    throw EDatabaseError("Cannot open database \"" + d.path + "\": " + msg);
  }
}

TDbConnection::~TDbConnection() = default;

TDbResultSet TDbConnection::Query(const std::string& sql, const std::vector<TDbParam>& params) {
  Impl& d = *impl_;
  sqlite3_stmt* stmt = d.Cached(sql);
  StatementUse use{stmt};
  d.Bind(stmt, params);

  TDbResultSet result;
  int columns = sqlite3_column_count(stmt);
  std::vector<bool> declared(static_cast<size_t>(columns), false);
  for (int i = 0; i < columns; ++i) {
    TDbField f;
    const char* name = sqlite3_column_name(stmt, i);
    f.Name = name ? name : "";
    if (const char* decl = sqlite3_column_decltype(stmt, i)) {
      f.AdoType = AdoTypeOfDeclared(decl);
      declared[static_cast<size_t>(i)] = true;
    }
    result.Fields.push_back(std::move(f));
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<TDbValue> row;
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      if (!declared[static_cast<size_t>(i)] && sqlite3_column_type(stmt, i) == SQLITE_BLOB &&
          result.Rows.empty())
        result.Fields[static_cast<size_t>(i)].AdoType = adVarBinary;
      TDbValue v = ColumnValue(stmt, i);
      // A DATETIME column has numeric affinity, so SQLite stores a whole-day date
      // (midnight) as an integer; readers always get a date-time number.
      if (auto* n = std::get_if<int64_t>(&v); n && result.Fields[static_cast<size_t>(i)].AdoType == adDate)
        v = static_cast<double>(*n);
      row.push_back(std::move(v));
    }
    result.Rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) d.Fail("Query failed");
  // Expressions have no declared type: take the first non-null value's class.
  for (int i = 0; i < columns; ++i) {
    if (declared[static_cast<size_t>(i)]) continue;
    for (const auto& row : result.Rows) {
      const TDbValue& v = row[static_cast<size_t>(i)];
      if (std::holds_alternative<std::monostate>(v)) continue;
      if (result.Fields[static_cast<size_t>(i)].AdoType != adVarBinary)
        result.Fields[static_cast<size_t>(i)].AdoType = AdoTypeOfValue(v);
      break;
    }
  }
  return result;
}

int64_t TDbConnection::Execute(const std::string& sql, const std::vector<TDbParam>& params) {
  Impl& d = *impl_;
  bool more = false;
  sqlite3_stmt* stmt = d.Cached(sql, &more);
  if (more) return d.ExecuteScript(sql, params);
  StatementUse use{stmt};
  d.Bind(stmt, params);
  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE; a statement
  // of another kind must report 0, not that.
  int64_t before = sqlite3_total_changes64(d.db);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) d.Fail("Statement failed");
  return sqlite3_total_changes64(d.db) == before ? 0 : sqlite3_changes64(d.db);
}

void TDbConnection::BeginTransaction() { impl_->Exec("BEGIN IMMEDIATE"); }
void TDbConnection::Commit() { impl_->Exec("COMMIT"); }
void TDbConnection::Rollback() {
  if (InTransaction()) impl_->Exec("ROLLBACK");
}
bool TDbConnection::InTransaction() const { return impl_->db && !sqlite3_get_autocommit(impl_->db); }
const std::string& TDbConnection::FilePath() const { return impl_->path; }

// ---------------------------------------------------------------------------
// Values

std::string DbValueText(const TDbValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return {};
  if (auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&value)) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, res.ptr);
  }
  return std::get<std::string>(value);
}

// ---------------------------------------------------------------------------
// Compaction

namespace {

void SyncPath(const std::string& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) throw EInOutError("Cannot open \"" + path + "\" to flush it: " + std::strerror(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw EInOutError("Cannot flush \"" + path + "\": " + std::strerror(err));
}

void RemoveIfPresent(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) throw EInOutError("Cannot delete \"" + path + "\": " + ec.message());
}

struct RawDb {
  sqlite3* db = nullptr;
  ~RawDb() {
    if (db) sqlite3_close_v2(db);
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : ErrorOf(db);
      sqlite3_free(err);
      throw EDatabaseError(msg);
    }
  }
};

void VacuumInto(const std::string& dbPath, const std::string& tempPath) {
  RawDb src;
  if (sqlite3_open_v2(PlainFileName(dbPath).c_str(), &src.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw EDatabaseError("Cannot open database \"" + dbPath + "\": " + ErrorOf(src.db));
  sqlite3_busy_timeout(src.db, kBusyTimeoutMs);
  // Fold the WAL into the file first so the copy and the file agree, and so the WAL is
  // empty should anything still hold it.
  src.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(src.db, "VACUUM INTO :dest", -1, &stmt, nullptr) != SQLITE_OK)
    throw EDatabaseError("Cannot compact \"" + dbPath + "\": " + ErrorOf(src.db));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(stmt, sqlite3_finalize);
  std::string dest = PlainFileName(tempPath);
  sqlite3_bind_text(stmt, 1, dest.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) != SQLITE_DONE)
    throw EDatabaseError("Cannot compact \"" + dbPath + "\": " + ErrorOf(src.db));
  owner.reset();

  RawDb copy;
  if (sqlite3_open_v2(dest.c_str(), &copy.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw EDatabaseError("Cannot open the compacted copy \"" + tempPath + "\": " + ErrorOf(copy.db));
  copy.Exec("PRAGMA journal_mode=WAL");
}

// The copy is made as an empty file with the database's mode and owner before any data
// goes into it, so an admin's narrower mode (chmod 600) survives the rename and the
// rows are never readable under a wider one. VACUUM INTO accepts an empty target file.
void CreateTargetLike(const std::string& dbPath, const std::string& tempPath) {
  struct stat st {};
  if (::stat(dbPath.c_str(), &st) != 0)
    throw EInOutError("Cannot read the mode of \"" + dbPath + "\": " + std::strerror(errno));
  const mode_t mode = st.st_mode & 0777;
  int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0600);
  if (fd < 0) throw EInOutError("Cannot create \"" + tempPath + "\": " + std::strerror(errno));
  int err = 0;
  // The owner before the mode: the group bits only widen access once the file belongs
  // to the database's group. A process that may not give files away (not root) keeps
  // its own ownership, which is then the database's too.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) err = errno;
  if (!err && ::fchmod(fd, mode) != 0) err = errno;
  ::close(fd);
  if (err) throw EInOutError("Cannot set the mode of \"" + tempPath + "\": " + std::strerror(err));
}

}  // namespace

void CompactDatabase(const std::string& dbPath, const std::string& tempPath,
                     std::chrono::milliseconds waitForConnections) {
  if (!Gate().TryEnterExclusive(waitForConnections))
    throw EDatabaseError("The database is in use by another connection; it was not compacted");
  struct Release {
    ~Release() { Gate().LeaveExclusive(); }
  } release;

  RemoveIfPresent(tempPath);
  try {
    CreateTargetLike(dbPath, tempPath);
    VacuumInto(dbPath, tempPath);
    // The last connection to close removes the -wal and -shm files. If they are still
    // there, another process has the database open; renaming under it would pair its
    // WAL with the new file.
    std::error_code ec;
    if (std::filesystem::exists(dbPath + "-wal", ec) || std::filesystem::exists(dbPath + "-shm", ec))
      throw EDatabaseError("The database is open in another process; it was not compacted");
    SyncPath(tempPath, false);
    std::filesystem::rename(tempPath, dbPath, ec);
    if (ec) throw EInOutError("Cannot rename \"" + tempPath + "\" to \"" + dbPath + "\": " + ec.message());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(tempPath, ignored);
    throw;
  }
  std::string dir = std::filesystem::path(dbPath).parent_path().string();
  SyncPath(dir.empty() ? "." : dir, true);
}
