// Reads classic pcap capture files (Ethernet) frame by frame through a window of the
// file mapped into memory, without libpcap's two stdio reads per frame and without the
// kernel's copy into a read buffer: the packet library's fast path for replaying files.
// Other formats (pcapng, other link types, other versions) and anything that is not a
// regular file are left to libpcap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TPcapFileReader {
 public:
  struct Record {
    uint32_t Seconds;
    uint32_t Microseconds;
    uint32_t CapLen;
    uint32_t WireLen;
    const uint8_t* Data;  // CapLen bytes, valid until the next Next() or Consume()
  };
  enum class Step { Frame, End, Error };

  TPcapFileReader() = default;
  ~TPcapFileReader();
  TPcapFileReader(const TPcapFileReader&) = delete;
  TPcapFileReader& operator=(const TPcapFileReader&) = delete;

  // True when fd is a regular file that starts with a classic pcap header of version
  // 2.4 for Ethernet (either byte order, micro- or nanosecond stamps); the reader then
  // owns fd and stands behind that header. False otherwise: nothing is taken over and
  // the file's offset is unchanged, for another reader.
  bool Open(int fd);

  // The next frame, without consuming it (a caller whose buffer is full looks at it
  // again on the next call). End: the file ended cleanly between records. Error: a
  // damaged or cut-off record (Error() says why); everything before it stands.
  // Nanosecond stamps are given in microseconds.
  Step Next(Record& record);
  // Consumes the frame Next returned.
  void Consume();
  const std::string& Error() const { return error_; }

 private:
  // Maps the window so that n bytes from pos_ lie in it; false when the file holds
  // fewer (or on a mapping error, which sets error_).
  bool Fill(uint64_t n);
  void Unmap();
  // Starts loading the bytes a little past the record Next returned.
  void Prefetch();
  // Bytes of the file from pos_ on that are available.
  uint64_t Available() const { return size_ - pos_; }

  int fd_ = -1;
  bool swapped_ = false;
  bool nanoseconds_ = false;
  uint64_t size_ = 0;       // the file's size, looked at again when it seems to end
  uint64_t pos_ = 0;        // file offset of the next record
  const uint8_t* map_ = nullptr;
  uint64_t mapOffset_ = 0;  // file offset of map_[0], a multiple of the page size
  uint64_t mapLength_ = 0;
  uint64_t prefetched_ = 0;  // file offset up to which lines were asked for
  uint64_t pending_ = 0;    // bytes of the record Next returned, for Consume
  std::string error_;
};
