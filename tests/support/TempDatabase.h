// Test helper: a fresh, empty Trawlmeter database made from src/storage/schema.sql in
// a private temporary folder, removed with everything in it when the helper goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "storage/DbSchema.h"
#include "TestFiles.h"

namespace trawltest {

inline std::string SchemaPath() {
  if (const char* src = std::getenv("TRAWL_SOURCE_DIR")) return std::string(src) + "/src/storage/schema.sql";
  // Run by hand, outside CTest: find the schema from this header's own place.
  return (std::filesystem::path(__FILE__).parent_path() / "../../src/storage/schema.sql").string();
}

inline std::string SchemaText() {
  std::ifstream in(SchemaPath(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + SchemaPath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDatabase : public TempFolder {
 public:
  explicit TempDatabase(const std::string& name = "trawlmeter.db") : path_(File(name)) {
    CreateDatabaseFromSchema(path_, SchemaText());
  }
  const std::string& Path() const { return path_; }
  std::string ConnectionString() const { return "Provider=SQLite;Data Source=" + path_; }

 private:
  std::string path_;
};

}  // namespace trawltest
