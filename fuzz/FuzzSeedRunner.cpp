// The entry points shared by every fuzz target (see FuzzSeedRunner.h): libFuzzer's
// hooks, or the standalone seed runner that the test build runs under its sanitizers.
#include "FuzzSeedRunner.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOneInput(data, size);
  return 0;
}

#ifndef TRAWL_FUZZ_STANDALONE
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TRAWL_FUZZ_WRITE_SEEDS")) {
    int n = 0;
    for (const FuzzBytes& seed : FuzzSeeds()) {
      std::ofstream out(std::string(dir) + "/seed" + std::to_string(n++), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
  }
  return 0;
}
#else
int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      FuzzBytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      FuzzOneInput(data.data(), data.size());
    }
    return 0;
  }
  uint32_t state = 1;
  for (const FuzzBytes& seed : FuzzSeeds()) {
    for (size_t cut = 0; cut <= seed.size(); ++cut) FuzzOneInput(seed.data(), cut);
    for (size_t i = 0; i < seed.size(); ++i) {
      FuzzBytes changed = seed;
      state = state * 1103515245u + 12345u;  // the classic LCG: the same mutations every run
      changed[i] = static_cast<uint8_t>(state >> 16);
      FuzzOneInput(changed.data(), changed.size());
    }
  }
  return 0;
}
#endif
