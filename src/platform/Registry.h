// The settings store: typed keys and values below HKEY_LOCAL_MACHINE, persisted by the
// real implementation as one REGEDIT4 text file. Key paths use backslashes and no
// leading backslash ("SOFTWARE\\Kettlewick\\Trawlmeter"); key and value names compare
// without regard to letter case, as the Windows registry does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/RegistryTree.h"

namespace platform {

// A value is a 32-bit number (REG_DWORD) or a string (REG_SZ): RegistryValue, declared
// in RegistryTree.h.

class Registry {
 public:
  virtual ~Registry() = default;

  virtual bool KeyExists(const std::string& key) = 0;
  // Creates the key and its parents when missing; an existing key is left alone.
  // Throws ERegistryException "Failed to create key '<key>'" when it cannot be stored.
  virtual void CreateKey(const std::string& key) = 0;
  // Deletes the key with everything beneath it; a missing key is no error. Throws
  // ERegistryException "Failed to delete key '<key>'" when the change cannot be stored.
  virtual void DeleteKey(const std::string& key) = 0;

  // The value, or nothing when the key or the value does not exist.
  virtual std::optional<RegistryValue> ReadValue(const std::string& key, const std::string& name) = 0;
  // Writes values into an existing key, all in one step (one file write).
  // Throws ERegistryException "Failed to set data for '<name>'" naming the first value
  // that could not be written.
  virtual void WriteValues(const std::string& key,
                           const std::vector<std::pair<std::string, RegistryValue>>& values) = 0;
  virtual void DeleteValue(const std::string& key, const std::string& name) = 0;

  void WriteValue(const std::string& key, const std::string& name, RegistryValue value) {
    WriteValues(key, {{name, std::move(value)}});
  }
};

// A registry that lives in memory only; for tests and for the monitor window's tests.
class MemoryRegistry final : public Registry {
 public:
  bool KeyExists(const std::string& key) override;
  void CreateKey(const std::string& key) override;
  void DeleteKey(const std::string& key) override;
  std::optional<RegistryValue> ReadValue(const std::string& key, const std::string& name) override;
  void WriteValues(const std::string& key,
                   const std::vector<std::pair<std::string, RegistryValue>>& values) override;
  void DeleteValue(const std::string& key, const std::string& name) override;

 private:
  std::mutex mutex_;
  RegistryTree tree_;
};

// The REGEDIT4 file store. Every read loads the file (shared flock), every change
// rewrites it atomically (temp file, fsync, rename) under an exclusive flock on
// "<path>.lock", so several processes may share it. A damaged file throws
// ERegistryException naming the file and the line, and is never overwritten by a
// change. A missing file, or one this process may not read, is an empty registry (as a
// key without access rights cannot be opened); the folder is created on the first write.
std::unique_ptr<Registry> OpenRegistryFile(const std::string& path);

// The settings file when TRAWLMETER_REGISTRY names none.
inline constexpr const char* kDefaultRegistryFile = "/etc/trawlmeter/registry.reg";
// The file named by TRAWLMETER_REGISTRY, else kDefaultRegistryFile.
std::string DefaultRegistryPath();

}  // namespace platform
