// The Now page over a live capture, as root: a workstation namespace and a server
// namespace joined by a veth pair (10.232.1.0/24 and 10.232.2.0/24, only inside them),
// the service (`trawlmeter /svc`) capturing the workstation's side, and UDP datagrams
// (bash's /dev/udp, nobody needs to listen) crossing the link. The Now data (/reports/now.json) must follow: packets climb between two
// looks, the packet rate is above zero, and the workstation's current hour shows bytes
// before anything is written to the database; the Now page in headless Chromium (when
// installed) draws the workstation. The namespaces are removed again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/LiveNet.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

const std::string kStage = TRAWL_STAGE;
constexpr const char* kWorkstation = "10.232.1.2";
constexpr const char* kServer = "10.232.2.1";

using trawltest::HaveTool;
using trawltest::Spawn;

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

void Stop(pid_t pid, int signal) {
  kill(pid, signal);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A number field of the JSON text ("name":123).
double Field(const std::string& json, const std::string& name) {
  const size_t at = json.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 3);
}

TEST(NowLive, NowDataAndPageFollowTheCapture) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  for (const char* tool : {"ip", "bash", "curl"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh test)";
  const std::string exe = kStage + "/trawlmeter";
  if (!fs::exists(exe)) GTEST_SKIP() << "the trawlmeter executable is not built";

  trawltest::LiveNet net("now", 232);
  ASSERT_TRUE(net.ok) << "could not set up the network namespaces";
  const trawltest::TempFolder folder;
  const fs::path home = folder.Dir();
  fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db");
  fs::copy(kStage + "/webfiles", home / "webfiles", fs::copy_options::recursive);
  std::ofstream(home / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"
                                       << "\"NetInterface\"=\"" << net.wsIf << "\"\n";
  const std::string log = (home / "trawlmeter.log").string();
  const pid_t service = Spawn({"ip", "netns", "exec", net.ws, exe, "/svc"}, (home / "service.txt").string(),
                              {"TRAWLMETER_HOME=" + home.string() + "/",
                               "TRAWLMETER_REGISTRY=" + (home / "registry.reg").string()});
  const bool serving = trawltest::Eventually(
      [&] { return trawltest::ReadFileText(log).find("WebAdmin Address") != std::string::npos; },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  if (!serving) Stop(service, SIGTERM);
  ASSERT_TRUE(serving) << trawltest::ReadFileText(log) << trawltest::ReadFileText((home / "service.txt").string());

  const pid_t sender = Spawn({"ip", "netns", "exec", net.ws, "bash", "-c",
                             std::string("while :; do printf '%0200d' 0 > /dev/udp/") + kServer +
                                 "/9; sleep 0.02; done"},
                            (home / "sender.txt").string());
  const std::string get = "ip netns exec " + net.ws + " curl -s http://127.0.0.1:8040/reports/now.json";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string first = Output(get);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const std::string second = Output(get);

  EXPECT_NE(first.find("\"available\":true"), std::string::npos) << first;
  EXPECT_GT(Field(second, "packets"), Field(first, "packets")) << first << "\n" << second;
  EXPECT_GT(Field(second, "packetsPerSecond"), 0) << second;
  // The workstation's bytes of this hour, from memory: nothing is written this early.
  EXPECT_NE(second.find("\"address\":\"" + std::string(kWorkstation) + "\""), std::string::npos) << second;

  if (HaveTool("chromium")) {
    const std::string dom = Output("ip netns exec " + net.ws +
                                   " chromium --headless=new --no-sandbox --disable-gpu --no-first-run"
                                   " --user-data-dir=" + (home / "browser").string() +
                                   " --virtual-time-budget=5000 --dump-dom http://127.0.0.1:8040/now.html");
    EXPECT_NE(dom.find(std::string(kWorkstation) + "</"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("Could not read"), std::string::npos);
  }
  Stop(sender, SIGTERM);
  Stop(service, SIGTERM);
}

}  // namespace
