// The capture component over the stand-in packet library: adapter list and selection,
// activation rules, which frames reach OnCaptureIP, and the ways capture ends.
#include "capture/Snoop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "../../tests/support/Eventually.h"
#include "../../tests/support/FakePacketControl.h"
#include "capture/Packet32.h"
#include "common/Exceptions.h"

namespace {

using trawltest::Eventually;

// Every test starts from the packet library set up with three listed adapters, of which only eth0
// and eth1 are added as known ones; wlan0 stays listed only.
class SnoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &UseFakePacketLibrary("full");
    // The list is NUL-separated, so the length 15 (4 + 1 + 4 + 1 + 5) must be given: the plain
    // C-string constructor would stop at the first NUL and keep only "eth0".
    fake->SetAdapterNames(std::string("eth0\0eth1\0wlan0", 15));
    fake->AddKnownAdapter("eth0");
    fake->AddKnownAdapter("eth1");
  }
  FakePacket* fake = nullptr;
};

// Points TRAWLMETER_HOME at a temporary directory (setenv's final 1 replaces any value already
// set) and drops the current binding, so the component below must bind afresh from that home.
TEST(SnoopWithoutLibrary, CreationSucceedsWithAnEmptyList) {
  const auto dir = std::filesystem::temp_directory_path() / "trawl_snoop_nolib";
  std::filesystem::create_directories(dir);
  setenv("TRAWLMETER_HOME", (dir.string() + "/").c_str(), 1);
  ResetPacket32Binding();
  TSnoopIP snoop;
  EXPECT_TRUE(snoop.AdapterNames().empty());
  EXPECT_EQ(snoop.AdapterIndex(), -1);
  EXPECT_EQ(snoop.AdapterName(), "");
  snoop.Activate();  // the binding fails: nothing happens
  EXPECT_FALSE(snoop.Active());
}

// Traces: "  a , b " skips the blanks around each entry; in "a b" a blank ends an entry; "a," ends
// with an empty entry; in "\"say \"\"hi\"\"\"" each doubled quote inside the quoted entry yields
// one quote, and the blank inside it is kept.
TEST(SplitCommaText, PlatformRule) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"eth0,eth1", {"eth0", "eth1"}},
      {"  a , b ", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
  };
  // Streaming the input text names the failing case in the test output.
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitCommaText(text), expected) << text;
}

TEST_F(SnoopTest, SelectionByIndexAndName) {
  TSnoopIP snoop;
  ASSERT_EQ(snoop.AdapterNames(), (std::vector<std::string>{"eth0", "eth1", "wlan0"}));
  snoop.SetAdapterIndex(1);
  EXPECT_EQ(snoop.AdapterName(), "eth1");
  // Selecting the index that is already selected keeps the selection.
  snoop.SetAdapterIndex(1);
  EXPECT_EQ(snoop.AdapterName(), "eth1");
  // Index 1 is selected first, so the reset is visible: 3 is one past the three names and -2 is
  // below -1, and both clear the index to -1 and the name to "".
  for (int bad : {3, -2}) {
    snoop.SetAdapterIndex(1);
    snoop.SetAdapterIndex(bad);
    EXPECT_EQ(snoop.AdapterIndex(), -1) << bad;
    EXPECT_EQ(snoop.AdapterName(), "") << bad;
  }
  snoop.SetAdapterName("wlan0");
  EXPECT_EQ(snoop.AdapterIndex(), 2);
  snoop.SetAdapterName("ETH0");  // exact comparison: no match
  EXPECT_EQ(snoop.AdapterIndex(), -1);
  EXPECT_EQ(snoop.AdapterName(), "");
}

TEST_F(SnoopTest, ActivateOpensPromiscuousOnceAndDeactivateCloses) {
  TSnoopIP snoop;
  snoop.Deactivate();  // idle: nothing
  snoop.SetAdapterIndex(0);
  snoop.Activate();
  EXPECT_TRUE(snoop.Active());
  EXPECT_STREQ(fake->LastOpenName(), "eth0");
  // These are the exact filter and read-timeout values that Activate hands to the library.
  EXPECT_EQ(fake->LastFilter(), 0x20u);
  EXPECT_EQ(fake->LastTimeout(), 100);
  // A second Activate while already active must not reopen: the open count stays at 1.
  snoop.Activate();
  EXPECT_EQ(fake->Calls("PacketOpenAdapter"), 1);
  snoop.Deactivate();
  EXPECT_FALSE(snoop.Active());
  // After Deactivate, no adapter is left open and no packet object is left alive.
  EXPECT_EQ(fake->OpenAdapters(), 0);
  EXPECT_EQ(fake->LivePackets(), 0);
}

// With nothing selected, the empty name still reaches the open routine, and the EOSError text
// quotes it.
TEST_F(SnoopTest, ActivateWithoutSelectionHandsTheEmptyNameAndStaysIdle) {
  TSnoopIP snoop;
  try {
    snoop.Activate();
    FAIL() << "an adapter that cannot be opened is reported";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.what(), "Cannot Open Adapter \"\"");
  }
  EXPECT_STREQ(fake->LastOpenName(), "");
  EXPECT_FALSE(snoop.Active());
  // The failed open left no handle behind; otherwise the Activate below would be ignored as "a
  // handle is held".
  EXPECT_EQ(fake->OpenAdapters(), 0);
  snoop.SetAdapterIndex(0);
  snoop.Activate();  // nothing was kept from the failed attempt
  EXPECT_TRUE(snoop.Active());
}

// firstIpByte is read inside the handler; the stored pointers are only compared afterwards, never
// read.
struct Delivery {
  bool v6;
  const uint8_t* eth;
  const uint8_t* ip;
  uint32_t ipCaptured;
  uint32_t ipWire;
  uint8_t firstIpByte;
};

// A frame of the given EtherTypes (tags first, then the payload's type) with payload
// bytes tag, tag + 1, ... after them.
std::vector<uint8_t> TaggedFrame(const std::vector<uint16_t>& types, size_t payload, uint8_t tag = 0) {
  // The first type is the one EthernetFrame writes; each further type goes 4 bytes on, at 12 + 4i.
  // For {0x88A8, 0x8100, 0x86DD}, 0x8100 lands at bytes 16-17, 0x86DD at 20-21 and the payload at
  // 22, the offset the test expects.
  std::vector<uint8_t> f = EthernetFrame(types[0], 4 * (types.size() - 1) + payload, 0);
  for (size_t i = 1; i < types.size(); ++i) {
    f[12 + 4 * i] = static_cast<uint8_t>(types[i] >> 8);
    f[13 + 4 * i] = static_cast<uint8_t>(types[i]);
  }
  // The first payload byte equals tag, so the handler's firstIpByte tells which frame was
  // delivered.
  for (size_t i = 0; i < payload; ++i) f[14 + 4 * (types.size() - 1) + i] = static_cast<uint8_t>(tag + i);
  return f;
}

TEST_F(SnoopTest, WholeIpFramesOfBothFamiliesReachTheirHandlersWithCapturedAndWireLengths) {
  TSnoopIP snoop;
  snoop.ThreadSafe = false;
  std::mutex m;
  std::vector<Delivery> got;
  std::vector<uint32_t> stamps;
  // One handler per family; v6 is captured by value, so each delivery records which handler
  // received it.
  auto handler = [&](bool v6) {
    return [&, v6](TCustomSnoop& sender, const uint8_t* eth, const uint8_t* ip, uint32_t len, uint32_t wire) {
      EXPECT_EQ(&sender, &snoop);
      std::lock_guard g(m);
      got.push_back({v6, eth, ip, len, wire, ip[0]});
    };
  };
  snoop.OnCaptureIP = handler(false);
  snoop.OnCaptureIPv6 = handler(true);
  snoop.OnFrameTimestamp = [&](const TCustomSnoop::TFrameStamp& s) {
    std::lock_guard g(m);
    stamps.push_back(s.Seconds);
  };
  snoop.SetAdapterIndex(0);
  // Dropped frames: 4 and 14 (no IP EtherType reached), 5, 7 and 12 (a captured byte short of the
  // minimal IP header), 10 (a third tag is not looked through) and 11 (0x88A8 is accepted only as
  // the outer tag).
  CaptureBuffer buf;
  buf.Add(EthernetFrame(0x0800, 46, 0x45), 1)               // IPv4: delivered
      .Add(EthernetFrame(0x0806, 28), 2)                     // ARP
      .Add(EthernetFrame(0x86DD, 40, 0x60), 3)               // IPv6: delivered
      .Add(EthernetFrame(0x8100, 50), 4)                     // a VLAN tag with nothing behind it
      .Add(EthernetFrame(0x0800, 19), 5)                     // IPv4 header cut short: 33 bytes
      .Add(EthernetFrame(0x0800, 20, 0x46), 6)               // exactly Ethernet + 20: delivered
      .Add(EthernetFrame(0x86DD, 39), 7)                     // IPv6 header cut short
      .Add(TaggedFrame({0x8100, 0x0800}, 30, 0x47), 8)       // 802.1Q IPv4: delivered
      .Add(TaggedFrame({0x88A8, 0x8100, 0x86DD}, 40, 0x61), 9)  // 802.1ad + 802.1Q IPv6: delivered
      .Add(TaggedFrame({0x8100, 0x8100, 0x8100, 0x0800}, 20), 10)  // three tags
      .Add(TaggedFrame({0x8100, 0x88A8, 0x0800}, 20), 11)    // 802.1ad inside 802.1Q
      .Add(TaggedFrame({0x8100, 0x0800}, 19), 12)            // tagged IPv4 cut short
      .Add(EthernetFrame(0x0800, 40, 0x48), 13, 0, 1514)     // cut by the snap length: delivered
      .Add(EthernetFrame(0x8100, 2), 14);                    // captured bytes end inside the tag
  fake->Queue(buf.Bytes());
  snoop.Activate();
  // A stamp is taken before its frame is handed on, but frame 14 is a dropped one, so once 14
  // stamps are in, all six deliveries are already in got.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard g(m);
    return stamps.size() == 14;
  }));
  snoop.Deactivate();
  // (IPv6, offset of the IP header, captured, wire, first IP byte)
  const std::vector<std::tuple<bool, long, uint32_t, uint32_t, uint8_t>> expected = {
      {false, 14, 46, 46, 0x45}, {true, 14, 40, 40, 0x60}, {false, 14, 20, 20, 0x46},
      {false, 18, 30, 30, 0x47}, {true, 22, 40, 40, 0x61}, {false, 14, 40, 1500, 0x48},
  };
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& [v6, offset, captured, wire, first] = expected[i];
    EXPECT_EQ(got[i].v6, v6) << i;
    // The pointer difference is the IP header's offset: 14, 18 or 22 behind zero, one or two tags.
    EXPECT_EQ(got[i].ip, got[i].eth + offset) << i;
    EXPECT_EQ(got[i].ipCaptured, captured) << i;
    EXPECT_EQ(got[i].ipWire, wire) << i;
    EXPECT_EQ(got[i].firstIpByte, first) << i;
  }
  EXPECT_EQ(stamps.size(), 14u);
}

TEST_F(SnoopTest, WithoutHandlerNothingIsDelivered) {
  TSnoopIP snoop;
  int frames = 0;
  snoop.OnFrameTimestamp = [&](const TCustomSnoop::TFrameStamp&) { ++frames; };
  snoop.SetAdapterIndex(0);
  fake->Queue(CaptureBuffer().Add(EthernetFrame(0x0800, 46)).Bytes());
  snoop.Activate();
  // The wait ends once the queued receive has been taken; with no handler set, its frame is
  // dropped.
  ASSERT_TRUE(Eventually([&] { return fake->PendingReceives() == 0; }));
  snoop.Deactivate();
  EXPECT_FALSE(snoop.Active());
}

TEST_F(SnoopTest, ExceptionInHandlerEndsCaptureWithAReportAndCaptureCanRestart) {
  TSnoopIP snoop;
  snoop.ThreadSafe = false;
  std::mutex m;
  std::string reported;
  int calls = 0;
  snoop.OnCaptureIP = [&](TCustomSnoop&, const uint8_t*, const uint8_t*, uint32_t, uint32_t) {
    std::lock_guard g(m);
    // Only the first call throws; the second frame sits in the same receive.
    if (++calls == 1) throw EConvertError("boom");
  };
  int receivesDone = 0, receivesDoneAtReport = -1;
  snoop.OnReceiveDone = [&] {
    std::lock_guard g(m);
    ++receivesDone;
  };
  snoop.OnCaptureError = [&](const std::string& text) {
    std::lock_guard g(m);
    reported = text;
    // This records how many receives had been finished when the error was reported.
    receivesDoneAtReport = receivesDone;
  };
  snoop.SetAdapterIndex(0);
  fake->Queue(CaptureBuffer().Add(EthernetFrame(0x0800, 46)).Add(EthernetFrame(0x0800, 46)).Bytes());
  snoop.Activate();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard g(m);
    return !reported.empty();
  }));
  // The report combines the exception's class name with its message.
  EXPECT_EQ(reported, "EConvertError Exception: boom");
  {
    std::lock_guard g(m);
    EXPECT_EQ(receivesDoneAtReport, 1);  // what the handler held is let go before the report
  }
  // Capture ends on its own: Active turns false, although the handle is still held.
  ASSERT_TRUE(Eventually([&] { return !snoop.Active(); }));
  snoop.Activate();  // a handle is still held: nothing
  EXPECT_EQ(fake->Calls("PacketOpenAdapter"), 1);
  snoop.Deactivate();  // releases the ended capture
  EXPECT_EQ(fake->OpenAdapters(), 0);
  snoop.Activate();
  EXPECT_TRUE(snoop.Active());
  {
    std::lock_guard g(m);
    // The second frame of the failed receive was dropped, not kept for the restarted capture.
    EXPECT_EQ(calls, 1);  // the rest of the failed receive was not handed on
  }
}

TEST_F(SnoopTest, EndOfFileEndsCaptureAfterTheLastFrame) {
  // The capture file's name is registered, so opening it by name succeeds although it is not
  // listed.
  fake->AddKnownAdapter("file:/x.pcap");
  TSnoopIP snoop;
  snoop.ThreadSafe = false;
  std::mutex m;
  int delivered = 0;
  bool ended = false;
  std::string endText = "unset";
  snoop.OnCaptureIP = [&](TCustomSnoop&, const uint8_t*, const uint8_t*, uint32_t, uint32_t) {
    std::lock_guard g(m);
    ++delivered;
  };
  int receivesDone = 0, receivesDoneAtEnd = -1;
  snoop.OnReceiveDone = [&] {
    std::lock_guard g(m);
    ++receivesDone;
  };
  snoop.OnEndOfFile = [&](const std::string& text) {
    std::lock_guard g(m);
    ended = true;
    endText = text;
    receivesDoneAtEnd = receivesDone;
  };
  fake->Queue(CaptureBuffer().Add(EthernetFrame(0x0800, 46)).Add(EthernetFrame(0x0800, 46)).Bytes());
  fake->SetEndOfFile(1);
  snoop.SetAdapterName("file:/x.pcap");  // not listed, taken by name
  EXPECT_EQ(snoop.AdapterIndex(), -1);
  EXPECT_EQ(snoop.AdapterName(), "file:/x.pcap");
  snoop.Activate();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard g(m);
    return ended;
  }));
  // Reaching the end of the file stops capture without any Deactivate.
  EXPECT_FALSE(snoop.Active());
  {
    std::lock_guard g(m);
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(endText, "");
    // After the receive with the frames and after the one that found the end.
    EXPECT_EQ(receivesDoneAtEnd, 2);
  }
  // Deactivate from this thread releases the finished capture thread and its handle.
  snoop.Deactivate();
  EXPECT_EQ(fake->OpenAdapters(), 0);
}

// A receive is queued while capturing, so the component may be destroyed mid-capture; its
// destructor must stop capture and close everything.
TEST_F(SnoopTest, DestroyingACapturingComponentClosesTheAdapter) {
  {
    TSnoopIP snoop;
    snoop.OnCaptureIP = [](TCustomSnoop&, const uint8_t*, const uint8_t*, uint32_t, uint32_t) {};
    snoop.SetAdapterIndex(1);
    snoop.Activate();
    fake->Queue(CaptureBuffer().Add(EthernetFrame(0x0800, 46)).Bytes());
  }
  EXPECT_EQ(fake->OpenAdapters(), 0);
  EXPECT_EQ(fake->LivePackets(), 0);
}

}  // namespace
