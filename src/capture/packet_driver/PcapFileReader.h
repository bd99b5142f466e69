// Reads classic pcap capture files (Ethernet) frame by frame from large blocks, without
// libpcap's two stdio reads per frame: the packet library's fast path for replaying
// files. Other formats (pcapng, other link types, other versions) are left to libpcap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

  // True when the file at fd starts with a classic pcap header of version 2.4 for
  // Ethernet (either byte order, micro- or nanosecond stamps); the reader then owns fd
  // and stands behind that header. False otherwise: nothing is taken over and the
  // caller rewinds and tries another reader.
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
  // Makes at least n bytes available from pos_; false at the end of the file (or on a
  // read error, which sets error_).
  bool Fill(size_t n);

  int fd_ = -1;
  bool swapped_ = false;
  bool nanoseconds_ = false;
  std::vector<uint8_t> block_;
  size_t pos_ = 0;   // start of the unread part of block_
  size_t end_ = 0;   // end of the bytes read into block_
  size_t pending_ = 0;  // bytes of the record Next returned, for Consume
  std::string error_;
};
