// Fuzz target for the registry file's parser: any text either parses or is refused
// with ERegistryException, and whatever parses survives a write and a re-read
// unchanged (the file store rewrites what it loaded on every change, so a value that
// changed on the way would be lost data).
// Built with TRAWL_FUZZ_STANDALONE (no libFuzzer), main runs the seeds and deterministic
// mutations of them, or the files it is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "platform/RegistryTree.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "registry_parse_fuzz: %s\n", what);
    std::abort();
  }
}

void RunInput(const uint8_t* data, size_t size) {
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

std::vector<std::string> Seeds() {
  return {
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n\"BindPort\"=dword:00001f68\n"
      "\"Database\"=\"Provider=SQLite;Data Source=/opt/trawlmeter/trawlmeter.db\"\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A\\B]\r\n\"q\\\"x\"=\"a\\\\b\\\"c\"\r\n@=\"d\"\r\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"h\"=hex(1):41,42,\\\n  0d,0a,00\n; note\n",
      "\xEF\xBB\xBFREGEDIT4\n[hkey_local_machine\\x]\n\"n\"=DWORD:FFFFFFFF\n",
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunInput(data, size);
  return 0;
}

#ifndef TRAWL_FUZZ_STANDALONE
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TRAWL_FUZZ_WRITE_SEEDS")) {
    int n = 0;
    for (const auto& seed : Seeds()) std::ofstream(std::string(dir) + "/registry_seed" + std::to_string(n++)) << seed;
  }
  return 0;
}
#else
int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RunInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    return 0;
  }
  // Every seed cut short at every length, and with bytes changed one by one.
  uint32_t state = 1;
  for (const auto& seed : Seeds()) {
    for (size_t cut = 0; cut <= seed.size(); ++cut) RunInput(reinterpret_cast<const uint8_t*>(seed.data()), cut);
    for (size_t i = 0; i < seed.size(); ++i) {
      std::string changed = seed;
      state = state * 1103515245u + 12345u;
      changed[i] = static_cast<char>(state >> 16);
      RunInput(reinterpret_cast<const uint8_t*>(changed.data()), changed.size());
    }
  }
  return 0;
}
#endif
