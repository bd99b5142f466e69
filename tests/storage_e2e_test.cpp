// End-to-end storage tests: the empty database the build delivers, and a writer
// process killed with SIGKILL in the middle of its passes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "storage/DbAccess.h"
#include "storage/DbUpgrade.h"
#include "support/TempDatabase.h"

namespace {

int64_t Int(const TDbValue& v) { return std::get<int64_t>(v); }

// Starts the crash writer on the database, waits until it reports at least minRows
// committed rows, kills it with SIGKILL and returns the last count it reported.
uint64_t RunAndKill(const std::string& dbPath, const std::string& prefix, uint64_t minRows) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(TRAWL_CRASH_WRITER, TRAWL_CRASH_WRITER, dbPath.c_str(), prefix.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  uint64_t last = 0;
  unsigned long long value = 0;
  while (last < minRows && std::fscanf(in, "%llu", &value) == 1) last = value;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fclose(in);
  if (last < minRows) throw std::runtime_error("the writer ended before it wrote enough");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return last;
}

}  // namespace

TEST(StorageEndToEnd, TheBuildDeliversAnEmptyDatabaseWithTheFiveTablesAtTheNewestVersion) {
  const char* build = std::getenv("TRAWL_BUILD_DIR");
  if (!build) GTEST_SKIP() << "TRAWL_BUILD_DIR is not set (run through ctest)";
  // Work on a copy: the staged file is the product's own.
  trawltest::TempFolder dir;
  std::string copy = dir.File("trawlmeter.db");
  std::filesystem::copy_file(std::string(build) + "/trawlmeter-empty.db", copy);
  TDbConnection c("Provider=SQLite;Data Source=" + copy);
  for (const char* table : {"Users", "Workstations", "Hosts", "Connections", "Traffic"})
    EXPECT_EQ(Int(c.Query(std::string("SELECT COUNT(*) FROM ") + table).Rows[0][0]), 0) << table;
  EXPECT_EQ(std::get<std::string>(c.Query("PRAGMA journal_mode").Rows[0][0]), "wal");
  EXPECT_EQ(Int(c.Query("PRAGMA user_version").Rows[0][0]), CurrentSchemaVersion());
  EXPECT_EQ(std::filesystem::status(std::string(build) + "/trawlmeter-empty.db").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST(StorageEndToEnd, AWriterKilledMidStreamLeavesASoundFileWithEveryCommittedPass) {
  trawltest::TempDatabase db;
  uint64_t total = 0;
  // Three lives on one file: each restart also recovers what the last one left.
  for (int round = 0; round < 3; ++round) {
    std::string prefix = "/r" + std::to_string(round) + "/";
    uint64_t reported = RunAndKill(db.Path(), prefix, 10000);

    TDbConnection c(db.ConnectionString());
    EXPECT_EQ(std::get<std::string>(c.Query("PRAGMA integrity_check").Rows[0][0]), "ok");
    // The writer writes records in queue order, one transaction per pass, so what is
    // there must be exactly the first K records of this life, K at least the count
    // it reported as committed.
    auto rows = c.Query("SELECT Resource FROM Connections WHERE Resource LIKE :p", {{"p", prefix + "%"}});
    std::set<uint64_t> seen;
    for (const auto& r : rows.Rows)
      seen.insert(std::stoull(std::get<std::string>(r[0]).substr(prefix.size())));
    ASSERT_EQ(seen.size(), rows.Rows.size()) << "no record twice";
    EXPECT_GE(seen.size(), reported);
    if (!seen.empty()) {
      EXPECT_EQ(*seen.rbegin(), seen.size() - 1) << "no gaps";
    }
    // Every row refers to users, workstations and hosts that exist.
    EXPECT_EQ(Int(c.Query("SELECT COUNT(*) FROM Connections WHERE User_ID NOT IN (SELECT User_ID FROM Users) OR "
                          "Host_ID NOT IN (SELECT Host_ID FROM Hosts) OR Workstation_ID NOT IN "
                          "(SELECT Workstation_ID FROM Workstations)")
                      .Rows[0][0]),
              0);
    total += seen.size();
  }
  TDbConnection c(db.ConnectionString());
  EXPECT_EQ(static_cast<uint64_t>(Int(c.Query("SELECT COUNT(*) FROM Connections").Rows[0][0])), total);
}
