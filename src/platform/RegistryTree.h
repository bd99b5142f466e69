// The registry's content in memory (keys below HKEY_LOCAL_MACHINE with their typed
// values) and its REGEDIT4 text form. Shared by the in-memory registry and the file
// store, which parses the file before every operation and formats it after a change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using RegistryValue = std::variant<uint32_t, std::string>;

class RegistryTree {
 public:
  // The key as it was first written, with its values by upper-cased name.
  struct Key {
    std::string Path;
    std::map<std::string, std::pair<std::string, RegistryValue>> Values;
  };

  bool KeyExists(const std::string& key) const;
  // Creates the key and its parents; true when anything was added.
  bool CreateKey(const std::string& key);
  // Removes the key and everything beneath it; true when anything was removed.
  bool DeleteKey(const std::string& key);
  std::optional<RegistryValue> ReadValue(const std::string& key, const std::string& name) const;
  // False (and no change) when the key does not exist.
  bool WriteValues(const std::string& key,
                   const std::vector<std::pair<std::string, RegistryValue>>& values);
  // True when the value existed.
  bool DeleteValue(const std::string& key, const std::string& name);

  // "REGEDIT4", then one "[HKEY_LOCAL_MACHINE\...]" section per key with its values.
  std::string Format() const;
  // The reverse of Format, also accepting what regedit itself writes for these types
  // (CR LF lines, comments, hex(1) strings continued over several lines). Anything it
  // cannot keep faithfully throws ERegistryException naming fileName and the line.
  static RegistryTree Parse(const std::string& text, const std::string& fileName);

  // Backslash-separated path without empty parts, as written; "" for the root.
  static std::string CleanPath(const std::string& key);

 private:
  std::map<std::string, Key> keys_;  // by upper-cased clean path
};

}  // namespace platform
