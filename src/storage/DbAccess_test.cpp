// Tests of the database access layer against real SQLite files in a temporary folder.
#include "storage/DbAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "support/TempDatabase.h"

using trawltest::TempDatabase;
using trawltest::TempFolder;

namespace {

// Runs f and returns the message of the EDatabaseError it throws, so a test can search that text
// with find. Any other exception type passes through uncaught. If f returns normally, the result
// is a marker text that contains none of the expected messages, so the find checks fail.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no EDatabaseError)";
}

// std::get throws std::bad_variant_access when the cell holds another alternative, so a cell of
// the wrong type fails the test instead of being compared as a wrong number.
int64_t Int(const TDbValue& v) { return std::get<int64_t>(v); }

}  // namespace

// Spaces around keys and values are trimmed (" provider = sqlite " gives "sqlite"), and keys match
// in any case ("DATA SOURCE"). A space inside a value ("/tmp/a b.db") is kept, and an unrecognised
// key such as Mode parses without error.
TEST(DbConnectionString, ParsesAttributesWithoutRegardToCase) {
  auto p = ParseConnectionString(" provider = sqlite ;DATA SOURCE=/tmp/a b.db;Mode=Share");
  ASSERT_TRUE(p.Provider);
  EXPECT_EQ(*p.Provider, "sqlite");
  EXPECT_TRUE(IsSQLiteProvider(p));
  ASSERT_TRUE(p.DataSource);
  EXPECT_EQ(*p.DataSource, "/tmp/a b.db");
  // Without a Data Source attribute, the optional stays empty rather than holding an empty string.
  EXPECT_FALSE(ParseConnectionString("Provider=SQLite").DataSource);
}

// Only the value after a password key is blanked. The key keeps its spelling, and the other
// attributes and a trailing semicolon stay as written. The password keys exercised are Password in
// any case, a longer key ending in "Database Password", and pwd in first position.
TEST(DbConnectionString, LogTextLeavesOutPasswordValues) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Provider=SQLite;Data Source=/x.db", "Provider=SQLite;Data Source=/x.db"},
      {"Provider=SQLite;Password=secret;Data Source=/x.db", "Provider=SQLite;Password=;Data Source=/x.db"},
      {"Provider=SQLite;PASSWORD=secret", "Provider=SQLite;PASSWORD="},
      {"Provider=SQLite;Jet OLEDB:Database Password=s3;X=1", "Provider=SQLite;Jet OLEDB:Database Password=;X=1"},
      {"pwd=abc;Provider=SQLite", "pwd=;Provider=SQLite"},
      {"Provider=SQLite;Data Source=/x.db;", "Provider=SQLite;Data Source=/x.db;"},
  };
  // The input string is streamed into the failure message, so a failing case shows which one it
  // was.
  for (const auto& c : cases) EXPECT_EQ(ConnectionStringForLog(c.in), c.out) << c.in;
}

// Each string must fail with a message that names its own problem: the unknown provider in quotes,
// a missing provider, a missing Data Source, and, for a file that does not exist, the path itself.
TEST(DbConnection, RefusesWhatItCannotOpenWithClearErrors) {
  TempFolder dir;
  std::string missing = dir.File("missing.db");
  EXPECT_NE(ErrorOf([&] { TDbConnection c("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + missing); })
                .find("Unknown database provider \"Microsoft.Jet.OLEDB.4.0\""),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { TDbConnection c("Data Source=" + missing); }).find("no provider"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { TDbConnection c("Provider=SQLite"); }).find("no Data Source"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { TDbConnection c("Provider=SQLite;Data Source=" + missing); }).find(missing),
            std::string::npos);
  // The failed open of a missing path must leave nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(missing)) << "opening must never create the file";

  // Files that are no database are refused as they are: SQLite would take an empty
  // one for a new database and write into it.
  for (const std::string& content : {std::string(), std::string("short"),
                                    std::string("this is no database, just some text that is long enough to be a header")}) {
    // Labels every failure in this round with the file content that caused it.
    SCOPED_TRACE("\"" + content + "\"");
    std::string junk = dir.File("junk.db");
    // The same junk.db is overwritten each round. The first, empty string gives a zero-byte file.
    std::ofstream(junk, std::ios::trunc) << content;
    // Read-write and read-only opens must both refuse the file with the same message.
    for (bool readOnly : {false, true})
      EXPECT_NE(ErrorOf([&] { TDbConnection c("Provider=SQLite;Data Source=" + junk, nullptr, readOnly); })
                    .find("Cannot open database \"" + junk + "\": file is not a database"),
                std::string::npos);
    // Reading the file back proves that the refused open wrote no byte into it and created no -wal
    // side file.
    std::ifstream in(junk);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    EXPECT_FALSE(std::filesystem::exists(junk + "-wal"));
  }
}

// The text holds a single quote, double quotes, a semicolon, a colon, a percent sign and a double
// dash. Bound through :name, it must be stored and matched unchanged, and Execute reports 1 for
// the one row inserted.
TEST(DbConnection, NamedParametersStoreTextExactly) {
  TempDatabase db;
  TDbConnection c(db.ConnectionString());
  const std::string awkward = "it's \"quoted\"; :colon, 100% -- not a comment";
  EXPECT_EQ(c.Execute("INSERT INTO Hosts (Host_Name, IP_Address) VALUES (:name, :addr)",
                      {{"name", awkward}, {"addr", std::string("1.2.3.4")}}),
            1);
  auto r = c.Query("SELECT Host_ID, Host_Name FROM Hosts WHERE Host_Name = :name", {{"name", awkward}});
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(r.Rows[0][1]), awkward);
  // A statement parameter without a value is an error, not a silent null.
  EXPECT_NE(ErrorOf([&] { c.Query("SELECT * FROM Hosts WHERE Host_Name = :name"); }).find(":name"),
            std::string::npos);
}

TEST(DbConnection, FieldsCarryNamesAndAdoTypes) {
  TempDatabase db;
  TDbConnection c(db.ConnectionString());
  // Values fill all ten columns by position. :t goes to Access_Time, and 5000000000 is above the
  // 32-bit range.
  c.Execute(
      "INSERT INTO Connections VALUES (1, 2, 3, '/x', 80, 8080, :t, 4, 5000000000, 6)", {{"t", 45000.25}});
  auto r = c.Query("SELECT * FROM Connections");
  // The name and AdoType each column of Connections must report, in table order.
  std::vector<std::pair<std::string, int>> expected = {
      {"User_ID", adInteger},   {"Workstation_ID", adInteger}, {"Host_ID", adInteger}, {"Resource", adVarWChar},
      {"Protocol", adInteger},  {"Port", adInteger},           {"Access_Time", adDate}, {"Duration", adInteger},
      {"Bytes_Recv", adBigInt}, {"Bytes_Sent", adBigInt}};
  ASSERT_EQ(r.Fields.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.Fields[i].Name, expected[i].first);
    EXPECT_EQ(r.Fields[i].AdoType, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(Int(r.Rows[0][8]), 5000000000);  // byte counters are 64-bit
  EXPECT_DOUBLE_EQ(std::get<double>(r.Rows[0][6]), 45000.25);
  // A midnight date is stored as an integer by SQLite but still reads as a date number.
  c.Execute("UPDATE Connections SET Access_Time = :t", {{"t", 45000.0}});
  EXPECT_DOUBLE_EQ(std::get<double>(c.Query("SELECT Access_Time FROM Connections").Rows[0][0]), 45000.0);

  // Expressions: the storage class of the first non-null value decides.
  auto e = c.Query("SELECT SUM(Bytes_Recv) AS Total, 2.5, 'x', NULL, MAX(Access_Time) FROM Connections");
  EXPECT_EQ(e.Fields[0].Name, "Total");
  EXPECT_EQ(e.Fields[0].AdoType, adBigInt);
  EXPECT_EQ(e.Fields[1].AdoType, adDouble);
  EXPECT_EQ(e.Fields[2].AdoType, adVarWChar);
  EXPECT_EQ(e.Fields[3].AdoType, adVarWChar);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(e.Rows[0][3]));

  // A query that returns no rows still describes its columns.
  auto none = c.Query("SELECT User_Name FROM Users");
  EXPECT_EQ(none.Fields.size(), 1u);
  EXPECT_TRUE(none.Rows.empty());
}

TEST(DbConnection, DateIsTodaysLocalDayNumberFromTheClock) {
  TempDatabase db;
  // The clock's second argument, 45000.75, is the local day number that DATE() reads; DATE() drops
  // the fraction and returns 45000.0.
  platform::ManualClock clock(1000, 45000.75);
  TDbConnection c(db.ConnectionString(), &clock);
  EXPECT_DOUBLE_EQ(std::get<double>(c.Query("SELECT DATE()").Rows[0][0]), 45000.0);
  // 44998.99 lies before day 44999, 44999.0 and 44999.5 lie within it, and 45000.1 lies within
  // today.
  for (double t : {44998.99, 44999.0, 44999.5, 45000.1})
    c.Execute("INSERT INTO Connections (User_ID, Workstation_ID, Host_ID, Access_Time) VALUES (1,1,1,:t)",
              {{"t", t}});
  // Jet date arithmetic: a number subtracted from a date counts days.
  EXPECT_EQ(c.Execute("DELETE FROM Connections WHERE Access_Time < DATE() - 1"), 1);
  EXPECT_EQ(c.Execute("DELETE FROM [Connections] WHERE Access_Time < DATE() - 0"), 2);
}

TEST(DbConnection, TransactionsCommitOrRollBackAsAWhole) {
  TempDatabase db;
  TDbConnection c(db.ConnectionString());
  // Rollback discards the insert. A second Rollback with nothing open must not throw.
  c.BeginTransaction();
  EXPECT_TRUE(c.InTransaction());
  c.Execute("INSERT INTO Users (User_Name, User_Domain) VALUES ('A', 'D')");
  c.Rollback();
  EXPECT_FALSE(c.InTransaction());
  c.Rollback();  // nothing open: no error
  EXPECT_TRUE(c.Query("SELECT * FROM Users").Rows.empty());

  c.BeginTransaction();
  c.Execute("INSERT INTO Users (User_Name, User_Domain) VALUES ('A', 'D')");
  c.Commit();
  // A separate connection sees the committed row, so Commit reached the file and not only this
  // connection.
  TDbConnection other(db.ConnectionString());
  EXPECT_EQ(other.Query("SELECT * FROM Users").Rows.size(), 1u);
  // Several statements in one text: the last one's count is returned.
  EXPECT_EQ(c.Execute("UPDATE Users SET User_Domain='E'; UPDATE Users SET User_Domain='F' WHERE 0;"), 0);
  // A statement that changes no rows reports 0, whatever ran before it.
  EXPECT_EQ(c.Execute("UPDATE Users SET User_Domain='G'"), 1);
  // CREATE TEMP TABLE changes no rows, so Execute reports 0 even right after an update that
  // changed one.
  EXPECT_EQ(c.Execute("CREATE TEMP TABLE Scratch (X)"), 0);
}

TEST(DbConnection, IdsAreNeverReused) {
  TempDatabase db;
  TDbConnection c(db.ConnectionString());
  // Hosts 'a' and 'b' get IDs 1 and 2. After 'b' is deleted, 'c' must get 3 rather than reuse 2.
  c.Execute("INSERT INTO Hosts (Host_Name) VALUES ('a'); INSERT INTO Hosts (Host_Name) VALUES ('b')");
  c.Execute("DELETE FROM Hosts WHERE Host_Name = 'b'");
  c.Execute("INSERT INTO Hosts (Host_Name) VALUES ('c')");
  EXPECT_EQ(Int(c.Query("SELECT Host_ID FROM Hosts WHERE Host_Name='c'").Rows[0][0]), 3);
  // Host names compare without regard to case.
  EXPECT_EQ(Int(c.Query("SELECT Host_ID FROM Hosts WHERE Host_Name='A'").Rows[0][0]), 1);
}

// The reader is opened read-only (third argument true). Its BEGIN plus first query fix a snapshot
// of one user. The writer then commits a second user, which the reader sees only after its own
// COMMIT. A delete through the read-only connection must throw.
TEST(DbConnection, AReaderHoldingASnapshotDoesNotBlockTheWriter) {
  TempDatabase db;
  TDbConnection writer(db.ConnectionString());
  TDbConnection reader(db.ConnectionString(), nullptr, true);
  writer.Execute("INSERT INTO Users (User_Name, User_Domain) VALUES ('A', 'D')");
  reader.Execute("BEGIN");
  EXPECT_EQ(reader.Query("SELECT * FROM Users").Rows.size(), 1u);
  writer.BeginTransaction();
  writer.Execute("INSERT INTO Users (User_Name, User_Domain) VALUES ('B', 'D')");
  writer.Commit();
  EXPECT_EQ(reader.Query("SELECT * FROM Users").Rows.size(), 1u);  // its snapshot
  reader.Execute("COMMIT");
  EXPECT_EQ(reader.Query("SELECT * FROM Users").Rows.size(), 2u);
  EXPECT_THROW(reader.Execute("DELETE FROM Users"), EDatabaseError);  // read-only
}

// NULL shows as an empty string, an int64 in full signed decimal, a double without trailing noise
// digits (0.1, 45000.25), and text as it is, with '<' left unescaped.
TEST(DbValueText, ShowsValuesPlainly) {
  EXPECT_EQ(DbValueText(std::monostate{}), "");
  EXPECT_EQ(DbValueText(int64_t{-5000000000}), "-5000000000");
  EXPECT_EQ(DbValueText(0.1), "0.1");
  EXPECT_EQ(DbValueText(45000.25), "45000.25");
  EXPECT_EQ(DbValueText(std::string("a<b")), "a<b");
}

TEST(DbCompaction, ReplacesTheFileWithASmallerCopyAndKeepsTheData) {
  TempDatabase db;
  std::string temp = db.File("dbcompact.db");
  {
    TDbConnection c(db.ConnectionString());
    c.BeginTransaction();
    for (int i = 0; i < 5000; ++i)
      c.Execute("INSERT INTO Hosts (Host_Name, IP_Address) VALUES (:n, '1.2.3.4')",
                {{"n", "host-with-a-longish-name-" + std::to_string(i) + ".example.net"}});
    c.Commit();
    c.Execute("DELETE FROM Hosts WHERE Host_ID > 10");
  }
  // A stale file at the temporary path must not stop compaction, and it must be gone afterwards.
  std::ofstream(temp) << "left over by an earlier run";
  auto before = std::filesystem::file_size(db.Path());
  // The third argument is how long compaction may wait for other connections; this file has none
  // open.
  CompactDatabase(db.Path(), temp, std::chrono::milliseconds(1000));
  EXPECT_LT(std::filesystem::file_size(db.Path()), before);
  EXPECT_FALSE(std::filesystem::exists(temp));
  TDbConnection c(db.ConnectionString());
  EXPECT_EQ(Int(c.Query("SELECT COUNT(*) FROM Hosts").Rows[0][0]), 10);
  // After the file is replaced, the 10 rows remain and the database is still in WAL journal mode.
  EXPECT_EQ(std::get<std::string>(c.Query("PRAGMA journal_mode").Rows[0][0]), "wal");
}

TEST(DbCompaction, AnOpenConnectionMakesItWaitThenGiveUpLeavingTheFileUntouched) {
  TempDatabase db;
  std::string temp = db.File("dbcompact.db");
  // The writer stays open, so compaction with a 50 ms limit gives up with EDatabaseError, leaves
  // no temporary file and leaves the data readable.
  auto reader = std::make_unique<TDbConnection>(db.ConnectionString());
  reader->Execute("INSERT INTO Users (User_Name, User_Domain) VALUES ('A', 'D')");
  EXPECT_THROW(CompactDatabase(db.Path(), temp, std::chrono::milliseconds(50)), EDatabaseError);
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(reader->Query("SELECT * FROM Users").Rows.size(), 1u);

  // A connection that closes while compaction waits lets it go ahead.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader.reset();
  });
  CompactDatabase(db.Path(), temp, std::chrono::milliseconds(5000));
  // join must come before reader goes out of scope, because the thread uses it by reference.
  closer.join();
  TDbConnection after(db.ConnectionString());
  EXPECT_EQ(after.Query("SELECT * FROM Users").Rows.size(), 1u);
}

TEST(DbCompaction, TheNewFileKeepsTheOldOnesModeAndOwner) {
  // An admin's narrower (or wider) mode must survive; so must a chown, where this
  // process may give files away (root, as the service runs).
  struct Case {
    mode_t mode;
    bool chownToOther;
  };
  // Giving a file to another owner needs root, so those cases are skipped otherwise.
  const bool root = geteuid() == 0;
  for (Case c : {Case{0600, false}, Case{0640, false}, Case{0660, false}, Case{0600, true}}) {
    if (c.chownToOther && !root) continue;  // only root may give a file away
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.chownToOther ? " owned by 4321:4322" : ""));
    TempDatabase db;
    std::string temp = db.File("dbcompact.db");
    ASSERT_EQ(chmod(db.Path().c_str(), c.mode), 0);
    if (c.chownToOther) {
      ASSERT_EQ(chown(db.Path().c_str(), 4321, 4322), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(db.Path().c_str(), &before), 0);
    // With umask 022, a file created as 0660 would come out 0640. Expecting 0660 afterwards shows
    // that the mode is copied onto the new file rather than left to creation.
    const mode_t oldMask = umask(022);
    CompactDatabase(db.Path(), temp, std::chrono::milliseconds(1000));
    umask(oldMask);
    struct stat after {};
    ASSERT_EQ(stat(db.Path().c_str(), &after), 0);
    // A different inode shows that the file was replaced, not rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);  // really a new file
    // & 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    TDbConnection conn(db.ConnectionString());
    // The replaced file must still open as a database. It has no hosts, so the count is 0.
    EXPECT_EQ(Int(conn.Query("SELECT COUNT(*) FROM Hosts").Rows[0][0]), 0);
  }
}
