// The registry: the same contract for the in-memory and the file store, the REGEDIT4
// form, damaged files, and writers in several processes.
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "../../tests/support/TestFiles.h"
#include "common/Exceptions.h"

namespace fs = std::filesystem;
using platform::Registry;
using platform::RegistryValue;

namespace {

using trawltest::ReadFileText;
using trawltest::TempFolder;
using trawltest::WriteFileText;

// Pairs a name used as the test-name suffix with a factory that opens one store, so every
// RegistryContract test runs once against each store.
struct StoreParam {
  const char* name;
  std::function<std::unique_ptr<Registry>(const std::string& path)> open;
};

class RegistryContract : public ::testing::TestWithParam<StoreParam> {
 protected:
  TempFolder dir;
  // Opened fresh for each test inside its own temporary folder; the memory factory ignores the
  // path and the file factory keeps its file at dir/registry.reg.
  std::unique_ptr<Registry> reg = GetParam().open(dir.File("registry.reg"));
};

TEST_P(RegistryContract, KeysValuesAndTypes) {
  const std::string key = "SOFTWARE\\Kettlewick\\Trawlmeter";
  EXPECT_FALSE(reg->KeyExists(key));
  EXPECT_FALSE(reg->ReadValue(key, "BindPort"));
  reg->CreateKey(key);
  EXPECT_TRUE(reg->KeyExists(key));
  EXPECT_TRUE(reg->KeyExists("software\\KETTLEWICK"));  // parents exist, names ignore case
  EXPECT_FALSE(reg->ReadValue(key, "BindPort"));

  // The string holds double quotes and a backslash so that the file store has to escape both and
  // read them back unchanged.
  reg->WriteValues(key, {{"BindPort", uint32_t{8040}}, {"Database", std::string("x=\"1\"\\y")}});
  EXPECT_EQ(reg->ReadValue(key, "bindport"), RegistryValue(uint32_t{8040}));
  // Leading and trailing backslashes are dropped by path cleaning, so this names the same key as
  // `key`, and the value name matches without regard to case.
  EXPECT_EQ(reg->ReadValue("\\Software\\Kettlewick\\Trawlmeter\\", "DATABASE"),
            RegistryValue(std::string("x=\"1\"\\y")));
  // A value changes its type when written with another one.
  reg->WriteValue(key, "BindPort", std::string("8040"));
  EXPECT_EQ(reg->ReadValue(key, "BindPort"), RegistryValue(std::string("8040")));

  // Only the named value goes; the other value in the same key stays readable.
  reg->DeleteValue(key, "BindPort");
  EXPECT_FALSE(reg->ReadValue(key, "BindPort"));
  EXPECT_TRUE(reg->ReadValue(key, "Database"));
}

// WriteValues does not create keys: on a missing key it throws ERegistryException naming the first
// value in the list, and it leaves no key behind, not even a parent.
TEST_P(RegistryContract, WriteToMissingKeyFailsNamingTheValue) {
  try {
    reg->WriteValues("System\\CurrentControlSet\\Services\\Trawlmeter",
                     {{"ImagePath", std::string("x")}, {"Description", std::string("y")}});
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'ImagePath'");
  }
  EXPECT_FALSE(reg->KeyExists("System"));
}

// "TrawlmeterOther" shares its leading text with the deleted key but is not beneath it, so the
// subtree is matched by whole path parts, not by text prefix.
TEST_P(RegistryContract, DeleteKeyTakesItsSubtreeOnly) {
  reg->CreateKey("SOFTWARE\\Kettlewick\\Trawlmeter\\Sub");
  reg->CreateKey("SOFTWARE\\Kettlewick\\TrawlmeterOther");
  reg->WriteValue("SOFTWARE\\Kettlewick\\Trawlmeter", "A", uint32_t{1});
  reg->DeleteKey("software\\kettlewick\\trawlmeter");
  EXPECT_FALSE(reg->KeyExists("SOFTWARE\\Kettlewick\\Trawlmeter"));
  EXPECT_FALSE(reg->KeyExists("SOFTWARE\\Kettlewick\\Trawlmeter\\Sub"));
  EXPECT_TRUE(reg->KeyExists("SOFTWARE\\Kettlewick\\TrawlmeterOther"));
  reg->DeleteKey("SOFTWARE\\Nothing");  // a missing key is no error
}

// The lambda turns each parameter's name into the test-name suffix, giving
// "Stores/RegistryContract.<Test>/Memory" and ".../File".
INSTANTIATE_TEST_SUITE_P(
    Stores, RegistryContract,
    ::testing::Values(StoreParam{"Memory", [](const std::string&) { return std::make_unique<platform::MemoryRegistry>(); }},
                      StoreParam{"File", [](const std::string& p) { return platform::OpenRegistryFile(p); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryFile, PersistsAsReadableRegedit4) {
  TempFolder dir;
  const std::string path = dir.File("sub/registry.reg");  // the folder is made on the first write
  {
    auto reg = platform::OpenRegistryFile(path);
    reg->CreateKey("SOFTWARE\\Kettlewick\\Trawlmeter");
    reg->WriteValues("SOFTWARE\\Kettlewick\\Trawlmeter",
                     {{"BindPort", uint32_t{8040}}, {"NetInterface", std::string("eth0")},
                      {"Odd", std::string("line1\r\nline2 \"q\"")}});
  }
  std::string text = ReadFileText(path);
  // rfind with start 0 only matches at position 0, so this checks that the file begins with the
  // REGEDIT4 header and a plain LF.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"), std::string::npos);
  // A dword is written as eight lower-case hex digits: 0x1f68 = 1*4096 + 15*256 + 6*16 + 8 = 8040.
  EXPECT_NE(text.find("\"BindPort\"=dword:00001f68\n"), std::string::npos);
  EXPECT_NE(text.find("\"NetInterface\"=\"eth0\"\n"), std::string::npos);
  // Line breaks inside a value never break the file's lines.
  EXPECT_NE(text.find("\"Odd\"=hex(1):6c,69,6e,65,31,0d,0a,"), std::string::npos);

  // A second store reparses the file, so this read proves the hex(1) form round-trips.
  auto again = platform::OpenRegistryFile(path);
  EXPECT_EQ(again->ReadValue("SOFTWARE\\Kettlewick\\Trawlmeter", "Odd"),
            RegistryValue(std::string("line1\r\nline2 \"q\"")));
  // After the writes, no temporary file is left next to the registry file.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(RegistryFile, ANewFileIsForOwnerAndGroupOnlyAndAChosenModeStays) {
  TempFolder dir;
  const std::string path = dir.File("registry.reg");
  // Under umask 022 a file created with mode 0666 would come out 0644, so the expected 0640 shows
  // that the store chooses the new file's mode itself.
  const mode_t oldMask = umask(022);
  auto reg = platform::OpenRegistryFile(path);
  reg->CreateKey("SOFTWARE");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);  // the admin's choice survives the next write
  // This write rewrites an existing file and must keep the mode the admin set, not reset it to
  // 0640.
  reg->CreateKey("SOFTWARE\\Kettlewick");
  umask(oldMask);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(RegistryFile, ReadsWhatRegeditWrites) {
  TempFolder dir;
  const std::string path = dir.File("r.reg");
  // The input covers a UTF-8 byte-order mark, CR LF line ends, a blank line, a ';' comment,
  // upper-case hex digits, a hex(1) list continued after a trailing backslash, and the '@' default
  // value.
  WriteFileText(path,
       "\xEF\xBB\xBFREGEDIT4\r\n\r\n; exported by hand\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\r\n"
       "\"BindPort\"=dword:00001F90\r\n"
       "\"Database\"=hex(1):50,72,6f,\\\r\n  76,00\r\n"
       "@=\"default\"\r\n");
  auto reg = platform::OpenRegistryFile(path);
  // Upper-case digits parse too: 0x1F90 = 4096 + 15*256 + 9*16 = 8080.
  EXPECT_EQ(reg->ReadValue("SOFTWARE\\Kettlewick\\Trawlmeter", "BindPort"), RegistryValue(uint32_t{8080}));
  // The hex(1) bytes continue on the next line after the backslash, and the closing 00 byte ends
  // the string without becoming part of it.
  EXPECT_EQ(reg->ReadValue("SOFTWARE\\Kettlewick\\Trawlmeter", "Database"), RegistryValue(std::string("Prov")));
  // The '@' entry is the key's default value, which is read under the empty name.
  EXPECT_EQ(reg->ReadValue("SOFTWARE\\Kettlewick\\Trawlmeter", ""), RegistryValue(std::string("default")));
}

TEST(RegistryFile, MissingOrEmptyFileIsAnEmptyRegistry) {
  TempFolder dir;
  // A path that does not exist yet opens as an empty registry rather than failing.
  EXPECT_FALSE(platform::OpenRegistryFile(dir.File("none.reg"))->KeyExists("SOFTWARE"));
  WriteFileText(dir.File("empty.reg"), "");
  auto reg = platform::OpenRegistryFile(dir.File("empty.reg"));
  EXPECT_FALSE(reg->KeyExists("SOFTWARE"));
  reg->CreateKey("SOFTWARE");
  EXPECT_TRUE(reg->KeyExists("SOFTWARE"));
}

TEST(RegistryFile, DamagedFileNamesFileAndLineAndIsNeverOverwritten) {
  struct Case {
    const char* text;
    int line;
    const char* why;
  };
  // Each case gives the damaged text, the line the error must name, and a fragment of the reason
  // the message must contain.
  const Case cases[] = {
      {"Windows Registry Editor Version 5.00\n", 1, "REGEDIT4"},
      {"REGEDIT4\n\n\"A\"=dword:1\n", 3, "before the first key"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=dword:123456789\n", 3, "1 to 8 hex digits"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=dword:12xz\n", 3, "not a hex digit"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=\"open\n", 3, "closing quote"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", 2, "closing \"]\""},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n", 2, "HKEY_LOCAL_MACHINE"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"B\"=hex(7):41,00,00\n", 3, "value type"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"B\"=hex(1):41,\\\n", 3, "past the end"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\ngarbage\n", 3, "neither a key nor a value"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"B\"=\"x\" tail\n", 3, "text after"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"B\"=\"x\"\n", 3, "directly below"},
  };
  TempFolder dir;
  const std::string path = dir.File("bad.reg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileText(path, c.text);
    // Opening does not throw; the parse error comes from the first operation, because the store
    // parses the file before every operation.
    auto reg = platform::OpenRegistryFile(path);
    try {
      reg->ReadValue("A", "B");
      FAIL() << "no error";
    } catch (const ERegistryException& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find("'" + path + "'"), std::string::npos) << msg;
      EXPECT_NE(msg.find("line " + std::to_string(c.line) + ":"), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
    }
    // Writes fail the same way, so a damaged file is never replaced by a freshly formatted one.
    EXPECT_THROW(reg->CreateKey("SOFTWARE\\X"), ERegistryException);
    EXPECT_THROW(reg->DeleteKey("A"), ERegistryException);
    // The file's bytes must be exactly as written before the failed operations.
    EXPECT_EQ(ReadFileText(path), c.text);
  }
}

TEST(RegistryFile, WritersInSeveralProcessesLoseNothing) {
  TempFolder dir;
  const std::string path = dir.File("shared.reg");
  // The key is created before forking because WriteValue fails on a missing key, and each child
  // only adds values.
  platform::OpenRegistryFile(path)->CreateKey("K");
  // Four processes with 25 writes each leave 100 values, and every one of them must survive the
  // concurrent rewrites of the one file.
  constexpr int kProcs = 4, kWrites = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto reg = platform::OpenRegistryFile(path);
      for (int i = 0; i < kWrites; ++i)
        reg->WriteValue("K", "v" + std::to_string(p) + "_" + std::to_string(i), uint32_t(i));
      // _exit leaves the child without running atexit handlers or test-framework teardown it
      // inherited from the parent.
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A fresh store reads the file as the children left it.
  auto reg = platform::OpenRegistryFile(path);
  for (int p = 0; p < kProcs; ++p)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(reg->ReadValue("K", "v" + std::to_string(p) + "_" + std::to_string(i)), RegistryValue(uint32_t(i)));
}

TEST(RegistryFile, DefaultPathFollowsTheEnvironment) {
  // The caller's setting is saved so the test can restore it, since other tests read the default
  // path from the environment.
  const char* old = std::getenv("TRAWLMETER_REGISTRY");
  std::string saved = old ? old : "";
  unsetenv("TRAWLMETER_REGISTRY");
  // Without the variable, the path falls back to the fixed default under /etc.
  EXPECT_EQ(platform::DefaultRegistryPath(), "/etc/trawlmeter/registry.reg");
  setenv("TRAWLMETER_REGISTRY", "/tmp/x.reg", 1);
  EXPECT_EQ(platform::DefaultRegistryPath(), "/tmp/x.reg");
  if (old) setenv("TRAWLMETER_REGISTRY", saved.c_str(), 1);
  else unsetenv("TRAWLMETER_REGISTRY");
}

}  // namespace
