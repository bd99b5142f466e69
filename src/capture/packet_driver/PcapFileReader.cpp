// Classic pcap files read through a mapped window: a record's header and bytes are
// parsed where they lie, and the packet library copies each frame once, into the
// caller's receive buffer. The window moves on in large steps, so only a few megabytes
// of the file are mapped at a time (resident memory stays small for any file size).
#include "capture/packet_driver/PcapFileReader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t kWindowBytes = 4u << 20;
// How far ahead of the record being read the file's bytes are asked into the cache. The
// frames are copied out whole, so every line is needed; asking a few pages early lets
// the loads of many lines overlap instead of each record waiting for its own.
constexpr uint64_t kPrefetchAheadBytes = 8192;
constexpr uint64_t kCacheLine = 64;
constexpr size_t kFileHeaderBytes = 24;
constexpr uint64_t kRecordHeaderBytes = 16;
// libpcap's largest snapshot for Ethernet: a longer record is a damaged file.
constexpr uint32_t kMaxCapLen = 262144;
constexpr uint32_t kLinkTypeEthernet = 1;

uint32_t Load32(const uint8_t* p, bool swapped) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

uint64_t FileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

TPcapFileReader::~TPcapFileReader() {
  Unmap();
  if (fd_ >= 0) close(fd_);
}

void TPcapFileReader::Unmap() {
  if (map_) munmap(const_cast<uint8_t*>(map_), mapLength_);
  map_ = nullptr;
  mapLength_ = 0;
}

bool TPcapFileReader::Open(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // pread leaves the offset where it was for a reader that takes over after a refusal.
  uint8_t h[kFileHeaderBytes];
  if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return false;
  uint32_t magic;
  std::memcpy(&magic, h, 4);
  switch (magic) {
    case 0xA1B2C3D4: swapped_ = false; nanoseconds_ = false; break;
    case 0xD4C3B2A1: swapped_ = true; nanoseconds_ = false; break;
    case 0xA1B23C4D: swapped_ = false; nanoseconds_ = true; break;
    case 0x4D3CB2A1: swapped_ = true; nanoseconds_ = true; break;
    default: return false;
  }
  uint16_t major, minor;
  std::memcpy(&major, h + 4, 2);
  std::memcpy(&minor, h + 6, 2);
  if (swapped_) {
    major = __builtin_bswap16(major);
    minor = __builtin_bswap16(minor);
  }
  if (major != 2 || minor != 4 || Load32(h + 20, swapped_) != kLinkTypeEthernet) return false;
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  pos_ = kFileHeaderBytes;
  return true;
}

bool TPcapFileReader::Fill(uint64_t n) {
  if (map_ && pos_ >= mapOffset_ && pos_ + n <= mapOffset_ + mapLength_) return true;
  // The file may have grown since it was opened (still being written): what is there
  // now is read, as a stream reader would.
  if (Available() < n) size_ = FileSize(fd_);
  if (size_ < pos_ || Available() < n) return false;
  Unmap();
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  mapOffset_ = pos_ - pos_ % page;
  // A window always holds a whole record (a record is far smaller than the window).
  const uint64_t want = std::max(kWindowBytes, pos_ - mapOffset_ + n);
  mapLength_ = std::min(want, size_ - mapOffset_);
  void* m = mmap(nullptr, mapLength_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(mapOffset_));
  if (m == MAP_FAILED) {
    map_ = nullptr;
    mapLength_ = 0;
    error_ = std::string("cannot map the file: ") + std::strerror(errno);
    return false;
  }
  map_ = static_cast<const uint8_t*>(m);
  return true;
}

TPcapFileReader::Step TPcapFileReader::Next(Record& record) {
  if (!error_.empty()) return Step::Error;
  if (!Fill(kRecordHeaderBytes)) {
    if (!error_.empty()) return Step::Error;
    if (Available() == 0) return Step::End;
    error_ = "truncated dump file; tried to read " + std::to_string(kRecordHeaderBytes) +
             " header bytes, only got " + std::to_string(Available());
    return Step::Error;
  }
  const uint8_t* h = map_ + (pos_ - mapOffset_);
  const uint32_t capLen = Load32(h + 8, swapped_);
  if (capLen > kMaxCapLen) {
    error_ = "invalid packet capture length " + std::to_string(capLen) + ", bigger than maximum of " +
             std::to_string(kMaxCapLen);
    return Step::Error;
  }
  if (!Fill(kRecordHeaderBytes + capLen)) {
    if (!error_.empty()) return Step::Error;
    error_ = "truncated dump file; tried to read " + std::to_string(capLen) + " captured bytes, only got " +
             std::to_string(Available() - kRecordHeaderBytes);
    return Step::Error;
  }
  h = map_ + (pos_ - mapOffset_);  // Fill may have moved the window
  const uint32_t fraction = Load32(h + 4, swapped_);
  record.Seconds = Load32(h, swapped_);
  record.Microseconds = nanoseconds_ ? fraction / 1000 : fraction;
  record.CapLen = capLen;
  record.WireLen = Load32(h + 12, swapped_);
  record.Data = h + kRecordHeaderBytes;
  pending_ = kRecordHeaderBytes + capLen;
  Prefetch();
  return Step::Frame;
}

void TPcapFileReader::Prefetch() {
  // Within the window only: the next window is mapped (and populated) when reached.
  const uint64_t end = std::min(pos_ + pending_ + kPrefetchAheadBytes, mapOffset_ + mapLength_);
  if (prefetched_ < pos_) prefetched_ = pos_ & ~(kCacheLine - 1);
  for (; prefetched_ < end; prefetched_ += kCacheLine) __builtin_prefetch(map_ + (prefetched_ - mapOffset_));
}

void TPcapFileReader::Consume() {
  pos_ += pending_;
  pending_ = 0;
}
