// Whole-file reads, atomic replacement and advisory locks.
#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// The lock file is opened read-write and created if missing, so the first user of a store makes
// it. A shared lock falls back to an existing read-only file, as in a folder the process may not
// write to. Only an exclusive lock whose folder is missing (ENOENT) creates the folders and tries
// once more.
FileLock::FileLock(const std::string& lockPath, bool exclusive) {
  fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0 && !exclusive) fd_ = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0 && exclusive && errno == ENOENT && MakeDirs(DirName(lockPath)) == 0)
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // flock blocks until the lock is granted; a signal that interrupts the wait (EINTR) just
  // restarts it rather than failing the lock.
  int rc;
  do {
    rc = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    held_ = true;
  } else {
    error_ = errno;
  }
}

// With no open file (fd_ below zero) there is nothing to close and no lock to release.
FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

// Reads in 8 KiB chunks until read returns 0, so files of unknown or changing size and
// non-seekable files read whole; an interrupted read is retried.
int ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

int ReadRegularFile(const std::string& path, std::string& out) {
  out.clear();
  // Non-blocking, so that opening a pipe does not wait for a writer; a regular file
  // reads the same either way.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat itself fails, st stays zeroed and is neither a folder nor a regular file, so that
    // case also returns ENODEV.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    close(fd);
    return err;
  }
  // The buffer starts at the size fstat saw; an empty file starts at 0 and grows by 4096 only
  // until the first read returns 0.
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    // A file that grew since fstat is read to its end all the same.
    if (got == out.size()) out.resize(out.size() + 4096);
    const ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      out.clear();
      return err;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  close(fd);
  return 0;
}

// Example: "/var/lib/x.reg" gives "/var/lib/", "/x" gives "/", and "x" gives "./".
std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Creates each prefix ending before a slash, then the whole path; existing folders (EEXIST) are
// passed over. Example: "/a/b/" tries "a" no, first "" (skipped, for the leading slash), then
// "/a", then "/a/b", and stops at the trailing slash.
int MakeDirs(const std::string& dir) {
  std::string partial;
  size_t i = 0;
  while (i < dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos) slash = dir.size();
    partial = dir.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    i = slash + 1;
  }
  return 0;
}

int WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode) {
  std::string dir = DirName(path);
  struct stat st {};
  // Missing folders are created only when the target is absent; an existing file keeps its
  // permission bits.
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else if (int err = MakeDirs(dir)) return err;

  // The temporary file sits in the same folder, so rename stays on one file system and replaces
  // the target in one step.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  fchmod(fd, mode);  // the umask may have narrowed it
  int err = 0;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync before rename, so the new name never points at data that has not reached the disk.
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    unlink(tmp.c_str());
    return err;
  }
  // The rename itself must reach the disk, or a crash could bring the old file back.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

}  // namespace platform
