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

// A file of the source tree, by its path from the top.
inline std::string SourcePath(const std::string& relative) {
  if (const char* src = std::getenv("TRAWL_SOURCE_DIR")) return std::string(src) + "/" + relative;
  // Run by hand, outside CTest: find the file from this header's own place.
  return (std::filesystem::path(__FILE__).parent_path() / "../.." / relative).string();
}

inline std::string SchemaPath() { return SourcePath("src/storage/schema.sql"); }

inline std::string SourceText(const std::string& relative) {
  std::ifstream in(SourcePath(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + SourcePath(relative));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string SchemaText() { return SourceText("src/storage/schema.sql"); }

// The schema of the first release (schema version 0), kept to test upgrades from it.
inline std::string SchemaV0Text() { return SourceText("tests/fixtures/schema_v0.sql"); }

class TempDatabase : public TempFolder {
 public:
  explicit TempDatabase(const std::string& name = "trawlmeter.db", const std::string& schema = SchemaText())
      : path_(File(name)) {
    CreateDatabaseFromSchema(path_, schema);
  }
  const std::string& Path() const { return path_; }
  std::string ConnectionString() const { return "Provider=SQLite;Data Source=" + path_; }

 private:
  std::string path_;
};

}  // namespace trawltest
