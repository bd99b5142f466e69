// Classic pcap files read in large blocks: a record's header and bytes are parsed where
// they lie in the block, and the packet library copies each frame once, into the
// caller's receive buffer.
#include "capture/packet_driver/PcapFileReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kBlockBytes = 4u << 20;
constexpr size_t kFileHeaderBytes = 24;
constexpr size_t kRecordHeaderBytes = 16;
// libpcap's largest snapshot for Ethernet: a longer record is a damaged file.
constexpr uint32_t kMaxCapLen = 262144;
constexpr uint32_t kLinkTypeEthernet = 1;

uint32_t Load32(const uint8_t* p, bool swapped) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

}  // namespace

TPcapFileReader::~TPcapFileReader() {
  if (fd_ >= 0) close(fd_);
}

bool TPcapFileReader::Open(int fd) {
  uint8_t h[kFileHeaderBytes];
  size_t got = 0;
  while (got < sizeof h) {
    const ssize_t n = read(fd, h + got, sizeof h - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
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
  block_.resize(kBlockBytes);
  return true;
}

bool TPcapFileReader::Fill(size_t n) {
  if (end_ - pos_ >= n) return true;
  // Move the unread tail to the front and read behind it; a record is never larger than
  // the block, so it always fits.
  if (pos_ > 0) {
    std::memmove(block_.data(), block_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  while (end_ < n) {
    const ssize_t got = read(fd_, block_.data() + end_, block_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) return false;
    end_ += static_cast<size_t>(got);
  }
  return true;
}

TPcapFileReader::Step TPcapFileReader::Next(Record& record) {
  if (!error_.empty()) return Step::Error;
  if (!Fill(kRecordHeaderBytes)) {
    if (!error_.empty()) return Step::Error;
    if (end_ == pos_) return Step::End;
    error_ = "truncated dump file; tried to read " + std::to_string(kRecordHeaderBytes) +
             " header bytes, only got " + std::to_string(end_ - pos_);
    return Step::Error;
  }
  const uint8_t* h = block_.data() + pos_;
  const uint32_t capLen = Load32(h + 8, swapped_);
  if (capLen > kMaxCapLen) {
    error_ = "invalid packet capture length " + std::to_string(capLen) + ", bigger than maximum of " +
             std::to_string(kMaxCapLen);
    return Step::Error;
  }
  if (!Fill(kRecordHeaderBytes + capLen)) {
    if (!error_.empty()) return Step::Error;
    error_ = "truncated dump file; tried to read " + std::to_string(capLen) + " captured bytes, only got " +
             std::to_string(end_ - pos_ - kRecordHeaderBytes);
    return Step::Error;
  }
  h = block_.data() + pos_;  // Fill may have moved the bytes
  const uint32_t fraction = Load32(h + 4, swapped_);
  record.Seconds = Load32(h, swapped_);
  record.Microseconds = nanoseconds_ ? fraction / 1000 : fraction;
  record.CapLen = capLen;
  record.WireLen = Load32(h + 12, swapped_);
  record.Data = h + kRecordHeaderBytes;
  pending_ = kRecordHeaderBytes + capLen;
  return Step::Frame;
}

void TPcapFileReader::Consume() {
  pos_ += pending_;
  pending_ = 0;
}
