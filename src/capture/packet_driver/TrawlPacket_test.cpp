// The packet library itself (libtrawlpacket.so from the build) on capture files written
// here: frames in order with their own time stamps across receives that do not hold
// them all, a frame larger than the receive buffer, the end of a file, a file cut short,
// and files that cannot be used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/Pcap.h"
#include "capture/Snoop.h"
#include "common/Exceptions.h"

namespace fs = std::filesystem;

namespace {

struct Frame {
  uint32_t sec, usec;
  std::vector<uint8_t> bytes;
};

// How a classic pcap file is written: byte order and stamp resolution.
struct PcapLayout {
  bool bigEndian = false;
  bool nanoseconds = false;
};

// A classic pcap file; linkType 1 is Ethernet.
void WritePcap(const fs::path& path, const std::vector<Frame>& frames, uint32_t linkType = 1, size_t cutTail = 0,
               PcapLayout layout = {}) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto order = [&](uint32_t v) { return layout.bigEndian ? __builtin_bswap32(v) : v; };
  const uint32_t version = layout.bigEndian ? 0x04000200 : 0x00040002;  // 2.4 in its own order
  const uint32_t header[6] = {order(layout.nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4), version, 0, 0, order(262144),
                              order(linkType)};
  put(header, sizeof header);
  for (const Frame& f : frames) {
    const uint32_t fraction = layout.nanoseconds ? f.usec * 1000 + 999 : f.usec;
    const uint32_t rec[4] = {order(f.sec), order(fraction), order(static_cast<uint32_t>(f.bytes.size())),
                             order(static_cast<uint32_t>(f.bytes.size()))};
    put(rec, sizeof rec);
    put(f.bytes.data(), f.bytes.size());
  }
  out.resize(out.size() - cutTail);
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::fwrite(out.data(), 1, out.size(), fp);
  std::fclose(fp);
}

// Frame i: `size` bytes, its number in the first four bytes.
Frame Numbered(uint32_t i, size_t size) {
  Frame f{1700000000 + i / 10, (i % 10) * 100000, std::vector<uint8_t>(size, static_cast<uint8_t>(i))};
  std::memcpy(f.bytes.data(), &i, 4);
  return f;
}

struct Collected {
  std::vector<TBpfHdr> headers;
  std::vector<uint32_t> numbers;
};

void Collect(void* user, const TBpfHdr& h, const uint8_t* frame) {
  auto* c = static_cast<Collected*>(user);
  c->headers.push_back(h);
  uint32_t n = 0;
  std::memcpy(&n, frame, 4);
  c->numbers.push_back(n);
}

class PacketLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TRAWLMETER_HOME", (std::string(TRAWL_STAGE) + "/").c_str(), 1);
    ResetPacket32Binding();
    ASSERT_TRUE(InitializePacket32()) << "libtrawlpacket.so not found in " << TRAWL_STAGE;
    char tmpl[] = "/tmp/trawl_packet_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Reads until the receive fails; returns the number of receives that delivered.
  int ReadAll(TPcap& h, Collected& c) {
    int receives = 0;
    for (int guard = 0; guard < 10000; ++guard) {
      const int n = PcapRead(h, 0, Collect, &c);
      if (n < 0) return receives;
      ++receives;
    }
    ADD_FAILURE() << "the file never ended";
    return receives;
  }

  fs::path dir;
};

TEST_F(PacketLibrary, FileFramesComeInOrderWithTheirTimeStampsAcrossReceives) {
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < 700; ++i) frames.push_back(Numbered(i, 60 + (i * 37) % 1454));
  WritePcap(dir / "a.pcap", frames);
  std::string error;
  TPcapPtr h = PcapOpenLive("file:" + (dir / "a.pcap").string(), true, error);
  ASSERT_NE(h, nullptr) << error;
  Collected c;
  EXPECT_GT(ReadAll(*h, c), 1);  // more than one receive's worth
  ASSERT_EQ(c.numbers.size(), frames.size());
  for (uint32_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(c.numbers[i], i);
    EXPECT_EQ(c.headers[i].TimestampSec, frames[i].sec);
    EXPECT_EQ(c.headers[i].TimestampUsec, frames[i].usec);
    EXPECT_EQ(c.headers[i].CapLen, frames[i].bytes.size());
    EXPECT_EQ(c.headers[i].DataLen, frames[i].bytes.size());
  }
  EXPECT_TRUE(PcapEndOfFile(*h));
  EXPECT_EQ(PcapAdapterError(*h), "");
  EXPECT_EQ(PcapRead(*h, 0, Collect, &c), -1);  // stays at the end
}

TEST_F(PacketLibrary, BothByteOrdersAndNanosecondStampsReadAlike) {
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < 50; ++i) frames.push_back(Numbered(i, 60 + i));
  const PcapLayout layouts[] = {{true, false}, {false, true}, {true, true}};
  for (const PcapLayout& layout : layouts) {
    SCOPED_TRACE(std::string(layout.bigEndian ? "big-endian" : "little-endian") +
                 (layout.nanoseconds ? ", nanoseconds" : ", microseconds"));
    WritePcap(dir / "v.pcap", frames, 1, 0, layout);
    std::string error;
    TPcapPtr h = PcapOpenLive("file:" + (dir / "v.pcap").string(), true, error);
    ASSERT_NE(h, nullptr) << error;
    Collected c;
    ReadAll(*h, c);
    ASSERT_EQ(c.numbers.size(), frames.size());
    for (uint32_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(c.numbers[i], i);
      EXPECT_EQ(c.headers[i].TimestampSec, frames[i].sec);
      EXPECT_EQ(c.headers[i].TimestampUsec, frames[i].usec);  // nanoseconds cut to whole microseconds
      EXPECT_EQ(c.headers[i].CapLen, frames[i].bytes.size());
    }
    EXPECT_TRUE(PcapEndOfFile(*h));
    EXPECT_EQ(PcapAdapterError(*h), "");
  }
}

TEST_F(PacketLibrary, CaptureFromAPipeIsReadFromItsStart) {
  // Not a regular file: the library's own reader declines it without consuming any of
  // it, and the stream reader gets every frame.
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < 20; ++i) frames.push_back(Numbered(i, 80));
  WritePcap(dir / "src.pcap", frames);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);  // a reader that gives up early fails the test, not the process
  std::thread writer([&] {
    std::ifstream in(dir / "src.pcap", std::ios::binary);
    std::ofstream out(dir / "pipe", std::ios::binary);
    out << in.rdbuf();
  });
  std::string error;
  TPcapPtr h = PcapOpenLive("file:" + (dir / "pipe").string(), true, error);
  Collected c;
  if (h) ReadAll(*h, c);
  writer.join();
  ASSERT_NE(h, nullptr) << error;
  EXPECT_EQ(c.numbers.size(), frames.size());
  EXPECT_EQ(PcapAdapterError(*h), "");
}

TEST_F(PacketLibrary, FrameLargerThanTheReceiveBufferIsCutToFit) {
  WritePcap(dir / "big.pcap", {Numbered(1, 100), Numbered(2, 260000), Numbered(3, 100)});
  std::string error;
  TPcapPtr h = PcapOpenLive("file:" + (dir / "big.pcap").string(), true, error);
  ASSERT_NE(h, nullptr) << error;
  Collected c;
  ReadAll(*h, c);
  ASSERT_EQ(c.numbers, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_LE(c.headers[1].CapLen + c.headers[1].HdrLen, kPcapBufferSize);
  EXPECT_EQ(c.headers[1].DataLen, 260000u);
}

TEST_F(PacketLibrary, FileCutShortDeliversWhatItHoldsAndSaysWhy) {
  // Cut inside the last frame's bytes, and inside its record header (200 bytes + 10 of
  // its 16 header bytes gone).
  for (size_t cut : {size_t{50}, size_t{206}}) {
    SCOPED_TRACE(cut);
    WritePcap(dir / "cut.pcap", {Numbered(0, 200), Numbered(1, 200), Numbered(2, 200)}, 1, cut);
    std::string error;
    TPcapPtr h = PcapOpenLive("file:" + (dir / "cut.pcap").string(), true, error);
    ASSERT_NE(h, nullptr) << error;
    Collected c;
    ReadAll(*h, c);
    EXPECT_EQ(c.numbers, (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(PcapEndOfFile(*h));
    EXPECT_NE(PcapAdapterError(*h), "");
  }
}

TEST_F(PacketLibrary, ImpossibleCaptureLengthEndsTheFileWithAReason) {
  WritePcap(dir / "bad.pcap", {Numbered(0, 100), Numbered(1, 100)});
  // The second record claims 300,000 captured bytes, more than any Ethernet snapshot.
  FILE* fp = std::fopen((dir / "bad.pcap").c_str(), "r+b");
  ASSERT_NE(fp, nullptr);
  const uint32_t claimed = 300000;
  std::fseek(fp, 24 + 16 + 100 + 8, SEEK_SET);
  std::fwrite(&claimed, 4, 1, fp);
  std::fclose(fp);
  std::string error;
  TPcapPtr h = PcapOpenLive("file:" + (dir / "bad.pcap").string(), true, error);
  ASSERT_NE(h, nullptr) << error;
  Collected c;
  ReadAll(*h, c);
  EXPECT_EQ(c.numbers, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(PcapEndOfFile(*h));
  EXPECT_NE(PcapAdapterError(*h), "");
}

TEST_F(PacketLibrary, UnusableFilesAreRefusedWithAReason) {
  const TPacket32Table& p = Packet32();
  std::string name = "file:" + (dir / "missing.pcap").string();
  EXPECT_EQ(p.PacketOpenAdapter(name.data()), nullptr);
  EXPECT_NE(std::string(p.PacketGetLastOpenError()).find("No such file"), std::string::npos);
  std::string error;
  EXPECT_EQ(PcapOpenLive(name, true, error), nullptr);
  EXPECT_EQ(error, "Cannot Open Adapter \"" + name + "\"");
  // The capture component passes the library's reason on with the step's text.
  TSnoopIP snoop;
  snoop.SetAdapterName(name);
  try {
    snoop.Activate();
    ADD_FAILURE() << "a missing file was opened";
  } catch (const EOSError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot Open Adapter \"" + name + "\": " + (dir / "missing.pcap").string() +
                                         ": No such file or directory");
  }

  FILE* fp = std::fopen((dir / "text.pcap").c_str(), "w");
  std::fputs("not a capture file at all, just some words\n", fp);
  std::fclose(fp);
  name = "file:" + (dir / "text.pcap").string();
  EXPECT_EQ(p.PacketOpenAdapter(name.data()), nullptr);
  EXPECT_NE(std::string(p.PacketGetLastOpenError()), "");

  // A raw-IP capture opens; its network type tells it is not Ethernet.
  WritePcap(dir / "raw.pcap", {Numbered(0, 40)}, 101);
  name = "file:" + (dir / "raw.pcap").string();
  LPADAPTER a = p.PacketOpenAdapter(name.data());
  ASSERT_NE(a, nullptr);
  TrawlNetType type{};
  EXPECT_TRUE(p.PacketGetNetType(a, &type));
  EXPECT_NE(type.LinkType & 0x80000000u, 0u);  // 0x80000000 | libpcap's link type
  p.PacketCloseAdapter(a);
}

TEST_F(PacketLibrary, AdapterNamesListTheDevicesAsSixteenBitNames) {
  // Every machine has at least the loopback device in libpcap's list.
  const std::string names = PcapGetAdapterNames(',');
  EXPECT_NE(("," + names + ",").find(",lo,"), std::string::npos) << names;
}

}  // namespace
