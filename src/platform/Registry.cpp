// The in-memory registry and the REGEDIT4 file store.
#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "common/Exceptions.h"
#include "platform/FileUtil.h"
#include "platform/System.h"

namespace platform {

// --- MemoryRegistry -------------------------------------------------------

bool MemoryRegistry::KeyExists(const std::string& key) {
  std::lock_guard lock(mutex_);
  return tree_.KeyExists(key);
}

void MemoryRegistry::CreateKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  tree_.CreateKey(key);
}

void MemoryRegistry::DeleteKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  tree_.DeleteKey(key);
}

std::optional<RegistryValue> MemoryRegistry::ReadValue(const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  return tree_.ReadValue(key, name);
}

void MemoryRegistry::WriteValues(const std::string& key,
                                 const std::vector<std::pair<std::string, RegistryValue>>& values) {
  std::lock_guard lock(mutex_);
  if (!tree_.WriteValues(key, values) && !values.empty())
    throw ERegistryException("Failed to set data for '" + values.front().first + "'");
}

void MemoryRegistry::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  tree_.DeleteValue(key, name);
}

// --- the file store -------------------------------------------------------

namespace {

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::string path) : path_(std::move(path)), lockPath_(path_ + ".lock") {}

  bool KeyExists(const std::string& key) override { return Load().KeyExists(key); }

  void CreateKey(const std::string& key) override {
    Change([&](RegistryTree& t) { return t.CreateKey(key); }, "Failed to create key '" + key + "'");
  }

  void DeleteKey(const std::string& key) override {
    Change([&](RegistryTree& t) { return t.DeleteKey(key); }, "Failed to delete key '" + key + "'");
  }

  std::optional<RegistryValue> ReadValue(const std::string& key, const std::string& name) override {
    return Load().ReadValue(key, name);
  }

  void WriteValues(const std::string& key,
                   const std::vector<std::pair<std::string, RegistryValue>>& values) override {
    if (values.empty()) return;
    const std::string failure = "Failed to set data for '" + values.front().first + "'";
    Change(
        [&](RegistryTree& t) {
          if (!t.WriteValues(key, values)) throw ERegistryException(failure);
          return true;
        },
        failure);
  }

  void DeleteValue(const std::string& key, const std::string& name) override {
    Change([&](RegistryTree& t) { return t.DeleteValue(key, name); },
           "Failed to delete value '" + name + "'");
  }

 private:
  RegistryTree Load() {
    FileLock lock(lockPath_, false);
    return LoadUnlocked();
  }

  RegistryTree LoadUnlocked(bool forChange = false) {
    std::string text;
    int err = ReadWholeFile(path_, text);
    // No file yet, or (for a reader) no right to read it: nothing is visible, as with
    // a key that cannot be opened. A writer must never replace a file it could not read.
    if (err == ENOENT || (!forChange && (err == EACCES || err == ENOTDIR))) return RegistryTree();
    if (err) throw ERegistryException("Cannot read the registry file '" + path_ + "': " + ErrorText(err));
    return RegistryTree::Parse(text, path_);
  }

  // Read-modify-write under the exclusive lock. A damaged file throws from the load,
  // before anything is written; an edit that changes nothing writes nothing.
  void Change(const std::function<bool(RegistryTree&)>& edit, const std::string& failure) {
    FileLock lock(lockPath_, true);
    if (!lock.Held()) throw ERegistryException(failure);
    RegistryTree tree = LoadUnlocked(true);
    if (!edit(tree)) return;
    // The settings name the database and may hold the site's password: owner and
    // group only when the file is first made; an existing file keeps its mode.
    if (WriteFileAtomic(path_, tree.Format(), 0640) != 0) throw ERegistryException(failure);
  }

  std::string path_;
  std::string lockPath_;
};

}  // namespace

std::unique_ptr<Registry> OpenRegistryFile(const std::string& path) {
  return std::make_unique<FileRegistry>(path);
}

std::string DefaultRegistryPath() {
  if (const char* p = std::getenv("TRAWLMETER_REGISTRY"); p && *p) return p;
  return kDefaultRegistryFile;
}

}  // namespace platform
