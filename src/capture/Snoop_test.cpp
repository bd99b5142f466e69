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

class SnoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &UseFakePacketLibrary("full");
    fake->SetAdapterNames(std::string("eth0\0eth1\0wlan0", 15));
    fake->AddKnownAdapter("eth0");
    fake->AddKnownAdapter("eth1");
  }
  FakePacket* fake = nullptr;
};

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
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitCommaText(text), expected) << text;
}

TEST_F(SnoopTest, SelectionByIndexAndName) {
  TSnoopIP snoop;
  ASSERT_EQ(snoop.AdapterNames(), (std::vector<std::string>{"eth0", "eth1", "wlan0"}));
  snoop.SetAdapterIndex(1);
  EXPECT_EQ(snoop.AdapterName(), "eth1");
  snoop.SetAdapterIndex(1);
  EXPECT_EQ(snoop.AdapterName(), "eth1");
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
  EXPECT_EQ(fake->LastFilter(), 0x20u);
  EXPECT_EQ(fake->LastTimeout(), 100);
  snoop.Activate();
  EXPECT_EQ(fake->Calls("PacketOpenAdapter"), 1);
  snoop.Deactivate();
  EXPECT_FALSE(snoop.Active());
  EXPECT_EQ(fake->OpenAdapters(), 0);
  EXPECT_EQ(fake->LivePackets(), 0);
}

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
  EXPECT_EQ(fake->OpenAdapters(), 0);
  snoop.SetAdapterIndex(0);
  snoop.Activate();  // nothing was kept from the failed attempt
  EXPECT_TRUE(snoop.Active());
}

struct Delivery {
  const uint8_t* eth;
  const uint8_t* ip;
  uint32_t ipCaptured;
  uint8_t firstIpByte;
};

TEST_F(SnoopTest, OnlyWholeIpv4FramesReachTheHandlerWithTheirCapturedLength) {
  TSnoopIP snoop;
  snoop.ThreadSafe = false;
  std::mutex m;
  std::vector<Delivery> got;
  std::vector<uint32_t> stamps;
  snoop.OnCaptureIP = [&](TCustomSnoop& sender, const uint8_t* eth, const uint8_t* ip, uint32_t len) {
    EXPECT_EQ(&sender, &snoop);
    std::lock_guard g(m);
    got.push_back({eth, ip, len, ip[0]});
  };
  snoop.OnFrameTimestamp = [&](const TCustomSnoop::TFrameStamp& s) {
    std::lock_guard g(m);
    stamps.push_back(s.Seconds);
  };
  snoop.SetAdapterIndex(0);
  CaptureBuffer buf;
  buf.Add(EthernetFrame(0x0800, 46, 0x45), 1)  // IPv4: delivered
      .Add(EthernetFrame(0x0806, 28), 2)       // ARP
      .Add(EthernetFrame(0x86DD, 40), 3)       // IPv6
      .Add(EthernetFrame(0x8100, 50), 4)       // VLAN-tagged
      .Add(EthernetFrame(0x0800, 19), 5)       // IPv4 header cut short: 33 bytes
      .Add(EthernetFrame(0x0800, 20, 0x46), 6);  // exactly Ethernet + 20: delivered
  fake->Queue(buf.Bytes());
  snoop.Activate();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard g(m);
    return stamps.size() == 6;
  }));
  snoop.Deactivate();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ipCaptured, 46u);
  EXPECT_EQ(got[0].ip, got[0].eth + 14);
  EXPECT_EQ(got[0].firstIpByte, 0x45);
  EXPECT_EQ(got[1].ipCaptured, 20u);
  EXPECT_EQ(got[1].firstIpByte, 0x46);
  EXPECT_EQ(stamps, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SnoopTest, WithoutHandlerNothingIsDelivered) {
  TSnoopIP snoop;
  int frames = 0;
  snoop.OnFrameTimestamp = [&](const TCustomSnoop::TFrameStamp&) { ++frames; };
  snoop.SetAdapterIndex(0);
  fake->Queue(CaptureBuffer().Add(EthernetFrame(0x0800, 46)).Bytes());
  snoop.Activate();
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
  snoop.OnCaptureIP = [&](TCustomSnoop&, const uint8_t*, const uint8_t*, uint32_t) {
    std::lock_guard g(m);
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
    receivesDoneAtReport = receivesDone;
  };
  snoop.SetAdapterIndex(0);
  fake->Queue(CaptureBuffer().Add(EthernetFrame(0x0800, 46)).Add(EthernetFrame(0x0800, 46)).Bytes());
  snoop.Activate();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard g(m);
    return !reported.empty();
  }));
  EXPECT_EQ(reported, "EConvertError Exception: boom");
  {
    std::lock_guard g(m);
    EXPECT_EQ(receivesDoneAtReport, 1);  // what the handler held is let go before the report
  }
  ASSERT_TRUE(Eventually([&] { return !snoop.Active(); }));
  snoop.Activate();  // a handle is still held: nothing
  EXPECT_EQ(fake->Calls("PacketOpenAdapter"), 1);
  snoop.Deactivate();  // releases the ended capture
  EXPECT_EQ(fake->OpenAdapters(), 0);
  snoop.Activate();
  EXPECT_TRUE(snoop.Active());
  {
    std::lock_guard g(m);
    EXPECT_EQ(calls, 1);  // the rest of the failed receive was not handed on
  }
}

TEST_F(SnoopTest, EndOfFileEndsCaptureAfterTheLastFrame) {
  fake->AddKnownAdapter("file:/x.pcap");
  TSnoopIP snoop;
  snoop.ThreadSafe = false;
  std::mutex m;
  int delivered = 0;
  bool ended = false;
  std::string endText = "unset";
  snoop.OnCaptureIP = [&](TCustomSnoop&, const uint8_t*, const uint8_t*, uint32_t) {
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
  EXPECT_FALSE(snoop.Active());
  {
    std::lock_guard g(m);
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(endText, "");
    // After the receive with the frames and after the one that found the end.
    EXPECT_EQ(receivesDoneAtEnd, 2);
  }
  snoop.Deactivate();
  EXPECT_EQ(fake->OpenAdapters(), 0);
}

TEST_F(SnoopTest, DestroyingACapturingComponentClosesTheAdapter) {
  {
    TSnoopIP snoop;
    snoop.OnCaptureIP = [](TCustomSnoop&, const uint8_t*, const uint8_t*, uint32_t) {};
    snoop.SetAdapterIndex(1);
    snoop.Activate();
    fake->Queue(CaptureBuffer().Add(EthernetFrame(0x0800, 46)).Bytes());
  }
  EXPECT_EQ(fake->OpenAdapters(), 0);
  EXPECT_EQ(fake->LivePackets(), 0);
}

}  // namespace
