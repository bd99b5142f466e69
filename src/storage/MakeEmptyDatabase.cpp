// Build tool: writes the empty database delivered with the product from schema.sql.
// Usage: trawl_make_empty_db <schema.sql> <output.db>. The output is built under a
// temporary name and renamed into place, so an interrupted build never leaves a
// half-made database where the product would open it.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "storage/DbSchema.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <schema.sql> <output.db>\n", argv[0]);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    std::stringstream schema;
    schema << in.rdbuf();
    std::string out = argv[2];
    std::string temp = out + ".new";
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    CreateDatabaseFromSchema(temp, schema.str());
    // Once in use it holds every workstation's sites: owner and group only.
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    // A WAL left beside the old file (a killed run) must not be paired with the new one.
    std::filesystem::remove(out + "-wal", ec);
    std::filesystem::remove(out + "-shm", ec);
    std::filesystem::rename(temp, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
