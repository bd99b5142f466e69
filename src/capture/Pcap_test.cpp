// Adapter access over the stand-in packet library: the adapter name walks, the open
// sequence's failure texts and clean-up, and the reader's counts, alignment and guards.
#include "capture/Pcap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tests/support/FakePacketControl.h"

namespace {

class PcapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &UseFakePacketLibrary("full");
    ASSERT_TRUE(InitializePacket32());
  }
  FakePacket* fake = nullptr;
};

TEST_F(PcapTest, SixteenBitNames) {
  struct Case {
    std::string names;  // '\0' separated, as the library lays them out
    uint32_t sizeOut;   // what the library writes back as size (0: unchanged)
    std::string expected;
  } cases[] = {
      {std::string("eth0\0eth1\0\0junk\0more\0", 21), 0, "eth0,eth1"},
      {std::string("A\0B\0\0", 5), 0, "A,B"},
      {std::string(""), 0, ""},
      {std::string("A\0B\0\0", 5), 1, "A"},  // the walk covers only the size given back
  };
  for (const Case& c : cases) {
    const auto bytes = Utf16Bytes(c.names);
    fake->SetNames(bytes.data(), static_cast<uint32_t>(bytes.size()), c.sizeOut);
    EXPECT_EQ(PcapGetAdapterNames(','), c.expected) << c.names.size();
  }
  // A buffer without any zero ends at the buffer's end and never beyond.
  std::vector<uint8_t> full(40960, 'a');
  for (size_t i = 1; i < full.size(); i += 2) full[i] = 0;
  fake->SetNames(full.data(), static_cast<uint32_t>(full.size()), 0);
  EXPECT_EQ(PcapGetAdapterNames(','), std::string(20480, 'a'));
}

TEST_F(PcapTest, EightBitNames) {
  struct Case {
    std::string names;
    std::string expected;
  } cases[] = {
      {std::string("A\0B C\0\0D\0", 9), "A,B,C"},  // zeros and blanks separate
      {std::string("eth0\0\0", 6), "eth0"},
      {std::string(""), ""},
  };
  for (const Case& c : cases) {
    fake->SetNames(c.names.data(), static_cast<uint32_t>(c.names.size()), 0);
    EXPECT_EQ(PcapGetAdapterNamesAs(';', true), [&] {
      std::string e = c.expected;
      for (char& ch : e) if (ch == ',') ch = ';';
      return e;
    }()) << c.names;
  }
  // A zero in the buffer's last byte has no successor: the walk ends there.
  std::string edge(40960, 'x');
  edge.back() = '\0';
  fake->SetNames(edge.data(), static_cast<uint32_t>(edge.size()), 40960);
  EXPECT_EQ(PcapGetAdapterNamesAs(',', true), std::string(40959, 'x'));
}

TEST_F(PcapTest, OpenFailuresNameTheStepAndReleaseEverything) {
  struct Case {
    const char* failing;  // entry point made to fail, or "" for an unknown adapter
    bool promiscuous;
    std::string expected;
  } cases[] = {
      {"", true, "Cannot Open Adapter \"eth9\""},
      {"PacketSetHwFilter", true, "Cannot set Device Filter to Promiscuous mode"},
      {"PacketSetHwFilter", false, "Cannot set Device Filter to Directed mode"},
      {"PacketGetNetType", true, "Cannot determine network type and speed"},
      {"PacketAllocatePacket", true, "Cannot allocate Global Packet Object"},
      {"PacketSetBuff", true, "Not enough memory to allocate Driver buffer"},
  };
  for (const Case& c : cases) {
    fake->Reset();
    if (*c.failing) {
      fake->AddKnownAdapter("eth9");
      fake->SetFailing(c.failing);
    }
    std::string error = "untouched";
    TPcapPtr h = PcapOpenLive("eth9", c.promiscuous, error);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(fake->OpenAdapters(), 0) << c.failing;
    EXPECT_EQ(fake->LivePackets(), 0) << c.failing;
  }
  // A name too long for the 2,048-byte block is refused, not cut short.
  fake->Reset();
  const std::string longName(2048, 'n');
  fake->AddKnownAdapter(longName.substr(0, 2047).c_str());
  std::string error;
  EXPECT_EQ(PcapOpenLive(longName, true, error), nullptr);
  EXPECT_EQ(error, "Cannot Open Adapter \"" + longName + "\"");
  EXPECT_EQ(fake->Calls("PacketOpenAdapter"), 0);
}

TEST_F(PcapTest, OpenSetsFilterAndDriverBufferAndCloseReleases) {
  fake->AddKnownAdapter("eth0");
  std::string error = "untouched";
  TPcapPtr h = PcapOpenLive("eth0", true, error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(fake->LastFilter(), 0x20u);
  EXPECT_EQ(fake->LastBuff(), static_cast<int>(kPcapDriverBufferSize));
  EXPECT_EQ(h->BufferSize, 256000u);
  EXPECT_EQ(h->Remaining, 0u);
  PcapClose(h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(fake->OpenAdapters(), 0);
  EXPECT_EQ(fake->LivePackets(), 0);
  PcapClose(h);  // a cleared reference is ignored
  TPcapPtr directed = PcapOpenLive("eth0", false, error);
  EXPECT_EQ(fake->LastFilter(), 0x01u);
}

struct Seen {
  std::vector<TBpfHdr> headers;
  std::vector<const uint8_t*> frames;
  std::vector<uint8_t> firstPayloadBytes;
};

void Record(void* user, const TBpfHdr& h, const uint8_t* frame) {
  auto* s = static_cast<Seen*>(user);
  s->headers.push_back(h);
  s->frames.push_back(frame);
  s->firstPayloadBytes.push_back(h.CapLen > 14 ? frame[14] : 0);
}

class PcapReadTest : public PcapTest {
 protected:
  void SetUp() override {
    PcapTest::SetUp();
    fake->AddKnownAdapter("eth0");
    std::string error;
    handle = PcapOpenLive("eth0", true, error);
    ASSERT_NE(handle, nullptr) << error;
  }
  TPcapPtr handle;
  Seen seen;
};

TEST_F(PcapReadTest, CountLeavesTheRestForTheNextCallWithoutReceiving) {
  CaptureBuffer buf;
  for (uint8_t i = 1; i <= 5; ++i) buf.Add(EthernetFrame(0x0800, 30, static_cast<uint8_t>(i * 10)));
  fake->Queue(buf.Bytes());
  EXPECT_EQ(PcapRead(*handle, 2, Record, &seen), 2);
  EXPECT_EQ(PcapRead(*handle, 2, Record, &seen), 2);
  EXPECT_EQ(fake->Calls("PacketReceivePacket"), 1);
  EXPECT_EQ(PcapRead(*handle, 2, Record, &seen), 1);
  EXPECT_EQ(handle->Remaining, 0u);
  EXPECT_EQ(seen.firstPayloadBytes, (std::vector<uint8_t>{10, 20, 30, 40, 50}));
  // Drained: the fourth call receives again; nothing queued acts as a read timeout.
  EXPECT_EQ(PcapRead(*handle, 2, Record, &seen), 0);
  EXPECT_EQ(fake->Calls("PacketReceivePacket"), 2);
}

TEST_F(PcapReadTest, NextHeaderIsFoundAtTheAlignedPosition) {
  CaptureBuffer buf(18);  // header length 18: frames begin off a 4-byte boundary
  const size_t sizes[] = {15, 17, 20, 61};
  for (size_t n : sizes) buf.Add(std::vector<uint8_t>(n, static_cast<uint8_t>(n)));
  fake->Queue(buf.Bytes());
  ASSERT_EQ(PcapRead(*handle, 0, Record, &seen), 4);
  const auto offsets = buf.Offsets();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen.frames[i] - handle->Buffer.get(), static_cast<ptrdiff_t>(offsets[i]));
    EXPECT_EQ(seen.headers[i].CapLen, sizes[i]);
    EXPECT_EQ(seen.frames[i][0], sizes[i]);
  }
}

// Handed-over frames as "h<first payload byte>", look-ahead hints as "a<...>".
void LogHandled(void* user, const TBpfHdr&, const uint8_t* frame) {
  static_cast<std::vector<std::string>*>(user)->push_back("h" + std::to_string(frame[14]));
}
void LogAhead(void* user, const TBpfHdr&, const uint8_t* frame) {
  static_cast<std::vector<std::string>*>(user)->push_back("a" + std::to_string(frame[14]));
}

TEST_F(PcapReadTest, LookAheadRunsFramesAheadAndStopsWhereTheWalkStops) {
  // Five good frames, then one that claims more bytes than were delivered.
  CaptureBuffer buf;
  for (uint8_t i = 1; i <= 5; ++i) buf.Add(EthernetFrame(0x0800, 30, i));
  buf.AddRaw(5000, std::vector<uint8_t>(40, 9));
  const std::vector<uint8_t> bytes = buf.Bytes();
  fake->Queue(bytes);
  std::vector<std::string> log;
  EXPECT_EQ(PcapRead(*handle, 0, LogHandled, &log, LogAhead, 2), 5);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "a3", "h1", "a4", "h2", "a5", "h3", "h4", "h5"}));

  // With a count, the rest of the receive is shown again by the call that delivers it.
  fake->Queue(bytes);
  log.clear();
  EXPECT_EQ(PcapRead(*handle, 2, LogHandled, &log, LogAhead, 1), 2);
  EXPECT_EQ(PcapRead(*handle, 0, LogHandled, &log, LogAhead, 1), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "h1", "a3", "h2", "a3", "a4", "h3", "a5", "h4", "h5"}));
}

TEST_F(PcapReadTest, FailedReceiveReturnsMinusOneAndKeepsTheHandle) {
  fake->QueueReceive(nullptr, 0, 0, 0);
  EXPECT_EQ(PcapRead(*handle, 0, Record, &seen), -1);
  EXPECT_EQ(handle->Remaining, 0u);
  EXPECT_TRUE(seen.frames.empty());
}

TEST_F(PcapReadTest, LyingHeadersNeverLeadPastTheReceivedBytes) {
  // Each buffer: good frames, then something that claims more than was delivered. The
  // first case runs while the rest of the receive buffer is still zero-filled.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t reported;
    int expected;
  };
  std::vector<Case> cases;
  {
    CaptureBuffer b;
    b.Add(EthernetFrame(0x0800, 30));
    cases.push_back({"count beyond the buffer", b.Bytes(), 4000000000u, 1});
  }
  {
    CaptureBuffer b;
    b.Add(EthernetFrame(0x0800, 30)).AddRaw(5000, std::vector<uint8_t>(40, 1));
    cases.push_back({"frame runs past the end", b.Bytes(), static_cast<uint32_t>(b.Bytes().size()), 1});
  }
  {
    CaptureBuffer b;
    b.Add(EthernetFrame(0x0800, 30));
    const uint32_t n = static_cast<uint32_t>(b.Bytes().size());
    b.AddRaw(0, {});  // a header whose fields are only partly inside the count
    cases.push_back({"header cut by the count", b.Bytes(), n + 10, 1});
  }
  {
    CaptureBuffer b;
    b.Add(EthernetFrame(0x0800, 30));
    std::vector<uint8_t> bytes = b.Bytes();
    bytes[16] = 4;  // header length smaller than its own fields
    cases.push_back({"header length too small", bytes, static_cast<uint32_t>(bytes.size()), 0});
  }
  for (Case& c : cases) {
    Seen s;
    fake->QueueReceive(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.reported, 1);
    EXPECT_EQ(PcapRead(*handle, 0, Record, &s), c.expected) << c.what;
    EXPECT_EQ(handle->Remaining, 0u) << c.what;
  }
}

}  // namespace
