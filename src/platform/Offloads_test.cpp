// Tests of the offload switches on a veth pair in a namespace of the test's own (root
// only): what is switched reads back, and an unknown interface is a clear error.
#include "platform/Offloads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include "common/Exceptions.h"

namespace {

bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Runs f on a thread that has entered the namespace (a namespace is per thread).
void InNamespace(const std::string& ns, const std::function<void()>& f) {
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
    close(fd);
    f();
  });
  t.join();
}

}  // namespace

TEST(Offloads, SwitchedOffAndOnAgainReadBackAndUnknownInterfacesAreNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and switch offloads";
  const std::string ns = "trawl-off-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("ip netns add " + ns + " && ip -n " + ns + " link add tof0 type veth peer name tof1 && ip -n " +
                         ns + " link set tof0 up && ip -n " + ns + " link set tof1 up")
                            .c_str()),
            0);
  InNamespace(ns, [] {
    const std::vector<std::string> pair = {"rx-gro", "tx-tcp-segmentation"};
    platform::SetOffloads("tof0", pair, true);
    auto on = platform::MergingOffloadsOn("tof0");
    EXPECT_TRUE(Has(on, "rx-gro") && Has(on, "tx-tcp-segmentation"));
    platform::SetOffloads("tof0", on, false);
    EXPECT_TRUE(platform::MergingOffloadsOn("tof0").empty());
    platform::SetOffloads("tof0", pair, true);
    on = platform::MergingOffloadsOn("tof0");
    EXPECT_TRUE(Has(on, "rx-gro") && Has(on, "tx-tcp-segmentation"));
    for (const auto& name : on) EXPECT_TRUE(Has(platform::MergingOffloadNames(), name)) << name;
    EXPECT_EQ(platform::InterfaceMtu("tof0"), 1500u);

    EXPECT_EQ(platform::InterfaceMtu("nosuch0"), 0u);
    try {
      platform::MergingOffloadsOn("nosuch0");
      ADD_FAILURE() << "no error for an unknown interface";
    } catch (const EOSError& e) {
      EXPECT_NE(std::string(e.what()).find("interface nosuch0: No such device"), std::string::npos) << e.what();
    }
  });
  std::system(("ip netns del " + ns).c_str());
}
