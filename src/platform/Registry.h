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

namespace platform {

// A value is a 32-bit number (REG_DWORD) or a string (REG_SZ).
using RegistryValue = std::variant<uint32_t, std::string>;

class Registry {
 public:
  virtual ~Registry() = default;

  virtual bool KeyExists(const std::string& key) = 0;
  // Creates the key and its parents when missing; an existing key is left alone.
  virtual void CreateKey(const std::string& key) = 0;
  // Deletes the key with everything beneath it; a missing key is no error.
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
  // Upper-cased key path -> (upper-cased value name -> (name as written, value)).
  std::map<std::string, std::map<std::string, std::pair<std::string, RegistryValue>>> keys_;
};

// The REGEDIT4 file store. Every read loads the file (shared flock), every change
// rewrites it atomically (temp file, fsync, rename) under an exclusive flock, so
// several processes may share it. A damaged file throws ERegistryException naming the
// file and the line, and is never overwritten by a change.
std::unique_ptr<Registry> OpenRegistryFile(const std::string& path);

// The file named by TRAWLMETER_REGISTRY, else /etc/trawlmeter/registry.reg.
std::string DefaultRegistryPath();

}  // namespace platform
