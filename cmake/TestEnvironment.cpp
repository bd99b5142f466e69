// Linked into every test executable: tells the tests where the source and build trees
// are (TRAWL_SOURCE_DIR, TRAWL_BUILD_DIR) unless the environment already says so, so a
// test binary finds its fixtures whether ctest or a developer starts it.
#include <cstdlib>

namespace {
const int kTestEnvironmentSet = [] {
  setenv("TRAWL_SOURCE_DIR", TRAWL_SOURCE_DIR_DEFAULT, 0);
  setenv("TRAWL_BUILD_DIR", TRAWL_BUILD_DIR_DEFAULT, 0);
  return 0;
}();
}  // namespace
