// Binding of the packet library: missing library, missing entry point, a second call
// after success, and the capture header alignment rule.
#include "capture/Packet32.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "../../tests/support/FakePacketControl.h"
#include "capture/bpf.h"

namespace {

std::string EmptyFolder() {
  const auto dir = std::filesystem::temp_directory_path() / "trawl_packet32_empty";
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

TEST(Packet32, MissingLibraryFailsAndIsRetriedAtEveryCall) {
  ResetPacket32Binding();
  setenv("TRAWLMETER_HOME", EmptyFolder().c_str(), 1);
  EXPECT_FALSE(InitializePacket32());
  EXPECT_FALSE(InitializePacket32());
  EXPECT_EQ(Packet32().PacketOpenAdapter, nullptr);
  // The library appearing later is found by the next call.
  FakePacket& fake = UseFakePacketLibrary("full");
  (void)fake;
  EXPECT_TRUE(InitializePacket32());
  EXPECT_NE(Packet32().PacketSetReadTimeout, nullptr);
}

TEST(Packet32, LibraryWithoutAnUncalledEntryPointDoesNotBind) {
  UseFakePacketLibrary("missing");
  EXPECT_FALSE(InitializePacket32());
  // The names before the missing one were stored; the rest were not looked up.
  EXPECT_NE(Packet32().PacketReceivePacket, nullptr);
  EXPECT_EQ(Packet32().PacketSetHwFilter, nullptr);
  EXPECT_FALSE(InitializePacket32());
}

TEST(Packet32, SecondCallAfterSuccessDoesNotLookAgain) {
  UseFakePacketLibrary("full");
  ASSERT_TRUE(InitializePacket32());
  const auto open = Packet32().PacketOpenAdapter;
  setenv("TRAWLMETER_HOME", EmptyFolder().c_str(), 1);
  EXPECT_TRUE(InitializePacket32());
  EXPECT_EQ(Packet32().PacketOpenAdapter, open);
  // Extras are bound when present and stay null when not.
  EXPECT_NE(Packet32().PacketEndOfFile, nullptr);
  EXPECT_EQ(Packet32().PacketGetLastOpenError, nullptr);
}

TEST(Bpf, WordAlign) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {0xFFFFFFFFull, 0x100000000ull}};
  for (auto [n, aligned] : cases) EXPECT_EQ(BPF_WORDALIGN(n), aligned) << n;
}

}  // namespace
