// File handling shared by the stores that several processes use at once (the registry
// file, the local service manager's state file): whole-file reads, atomic replacement
// and advisory locks.
#pragma once

#include <string>

namespace platform {

// An flock held for the object's life on a separate lock file (the stores replace
// their files by rename, so the lock cannot live on the file itself). When the lock
// file cannot be opened at all (a read-only folder), Held() is false and readers go on
// without it: they still see either the old or the new file, never a mix.
class FileLock {
 public:
  FileLock(const std::string& lockPath, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return held_; }
  // errno of the failed open or flock; 0 when held.
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  int error_ = 0;
};

// The whole file; returns the errno of the failure (ENOENT for a missing file), 0 on
// success.
int ReadWholeFile(const std::string& path, std::string& out);

// The whole of a regular file; a folder, device or pipe is refused (EISDIR or ENODEV)
// without waiting on it. Returns 0 or the errno of the failure (ENOENT for a missing
// file). One open, one fstat and the reads: the web site reads its pages with it.
int ReadRegularFile(const std::string& path, std::string& out);

// Replaces path by content atomically: a temporary file beside it, fsync, rename, fsync
// of the folder. Keeps an existing file's permission bits, else uses mode. Creates
// missing folders. Returns 0 or the errno of the first failure (nothing is replaced
// then).
int WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode);

// mkdir -p; returns 0 or errno.
int MakeDirs(const std::string& dir);

// The folder part of a path, with its trailing "/"; "./" when there is none.
std::string DirName(const std::string& path);

}  // namespace platform
