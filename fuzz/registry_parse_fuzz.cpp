// Fuzz target for the registry file's parser: any text either parses or is refused
// with ERegistryException, and whatever parses survives a write and a re-read
// unchanged (the file store rewrites what it loaded on every change, so a value that
// changed on the way would be lost data).
// The entry points and the seed runner come from FuzzSeedRunner.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSeedRunner.h"
#include "common/Exceptions.h"
#include "platform/RegistryTree.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "registry_parse_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  platform::RegistryTree tree;
  try {
    tree = platform::RegistryTree::Parse(text, "fuzz.reg");
  } catch (const ERegistryException&) {
    return;
  }
  std::string once = tree.Format();
  platform::RegistryTree back;
  try {
    back = platform::RegistryTree::Parse(once, "fuzz.reg");
  } catch (const ERegistryException&) {
    Check(false, "a written file does not read back");
  }
  Check(back.Format() == once, "a written file changes on the way back");
}

std::vector<FuzzBytes> FuzzSeeds() {
  const char* texts[] = {
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n\"BindPort\"=dword:00001f68\n"
      "\"Database\"=\"Provider=SQLite;Data Source=/opt/trawlmeter/trawlmeter.db\"\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A\\B]\r\n\"q\\\"x\"=\"a\\\\b\\\"c\"\r\n@=\"d\"\r\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"h\"=hex(1):41,42,\\\n  0d,0a,00\n; note\n",
      "\xEF\xBB\xBFREGEDIT4\n[hkey_local_machine\\x]\n\"n\"=DWORD:FFFFFFFF\n",
  };
  std::vector<FuzzBytes> seeds;
  for (const char* t : texts) seeds.push_back(FuzzSeedText(t));
  return seeds;
}

