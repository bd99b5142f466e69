// Live capture end to end, as root: two network namespaces joined by a veth pair, the
// workstation on 10.231.1.0/24 and fd00:231:1::/64, the server on 10.231.2.0/24 and
// fd00:231:2::/64, routed over the same link (so the traffic crosses the monitored
// subnet's boundary in both families). A small HTTP server runs in the server namespace
// on both families, the service (`trawlmeter /svc`) captures the workstation's side of
// the link, curl fetches pages over IPv4 and then IPv6, tcpdump records the same
// interface. After a clean stop, the Connections rows carry the right Host, path, port
// and byte counts, all for the one workstation 10.231.1.2 (its IPv6 is mapped to it by
// its Ethernet address), and the Traffic rows' TCP bytes equal what tcpdump saw of both
// families. The addresses exist only inside the namespaces, which the test removes
// again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Offloads.h"
#include "support/Eventually.h"
#include "support/LiveNet.h"
#include "support/SqliteRows.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using trawltest::ReadFileText;

const std::string kStage = TRAWL_STAGE;
constexpr const char* kWorkstation = "10.231.1.2";
constexpr const char* kServer = "10.231.2.1";
constexpr const char* kWorkstation6 = "fd00:231:1::2";
constexpr const char* kServer6 = "fd00:231:2::1";

using trawltest::HaveTool;
using trawltest::Shell;
using trawltest::Spawn;
using trawltest::WaitFor;

// Polls the way the namespaces' programs come up: every 50 ms, for whole seconds.
template <class F>
bool Eventually(F done, int seconds) {
  return trawltest::Eventually(done, std::chrono::seconds(seconds), std::chrono::milliseconds(50));
}

// The two namespaces on net 231 (the addresses above) with IPv6 beside IPv4. The server
// side sends every packet at its wire size: with TSO or GSO on, a veth hands the capture
// one large packet that no wire ever carried, which the service counts as the segments it
// stands for while tcpdump counts it once. The service itself switches off the offloads
// of the side it captures.
struct Namespaces : trawltest::LiveNet {
  Namespaces() : LiveNet("live", 231) {
    AddIpv6();
    ok = ok && trawltest::InNetns(srv, [&] { platform::SetOffloads(srvIf, platform::MergingOffloadNames(), false); });
  }
};

// tcpdump on the workstation's side of the link, writing dumpFile (its messages go to
// tcpdump.txt in home). Immediate mode: every frame is written before SIGINT ends it.
pid_t StartTcpdump(const Namespaces& net, const fs::path& home, const std::string& dumpFile) {
  return Spawn({"ip", "netns", "exec", net.ws, "tcpdump", "-i", net.wsIf, "-n", "-s", "0", "-B", "65536",
                "--immediate-mode", "-U", "-w", dumpFile},
               (home / "tcpdump.txt").string());
}

// `trawlmeter /svc` in the workstation's namespace over home (its output in service.txt).
pid_t StartService(const Namespaces& net, const std::string& exe, const fs::path& home) {
  return Spawn({"ip", "netns", "exec", net.ws, exe, "/svc"}, (home / "service.txt").string(),
               {"TRAWLMETER_HOME=" + home.string() + "/", "TRAWLMETER_REGISTRY=" + (home / "registry.reg").string()});
}

// tcpdump, then the service over home, until tcpdump listens and the service captures
// (its web module starts after the main module opened the adapter: from then on every
// frame on the link is kept for the capture thread). Returns what went wrong, with both
// stopped again, or "" with both running.
std::string StartCapturing(const Namespaces& net, const std::string& exe, const fs::path& home,
                           const std::string& dumpFile, pid_t& tcpdump, pid_t& service) {
  const std::string tcpdumpText = (home / "tcpdump.txt").string(), log = (home / "trawlmeter.log").string();
  tcpdump = StartTcpdump(net, home, dumpFile);
  service = -1;
  if (Eventually([&] { return ReadFileText(tcpdumpText).find("listening on") != std::string::npos; }, 10))
    service = StartService(net, exe, home);
  if (service >= 0 && Eventually([&] { return ReadFileText(log).find("WebAdmin Address") != std::string::npos; }, 30))
    return "";
  std::string why = service < 0 ? "tcpdump did not start listening:\n" + ReadFileText(tcpdumpText)
                                : "the service did not start capturing\nlog:\n" + ReadFileText(log) +
                                      "\noutput:\n" + ReadFileText((home / "service.txt").string());
  if (service >= 0) {
    kill(service, SIGTERM);
    WaitFor(service, 10);
  }
  kill(tcpdump, SIGINT);
  WaitFor(tcpdump, 10);
  return why;
}

// A minimal HTTP/1.1 server on the server namespace's address: answers every GET with a
// body of the size named by the path's last number (default 300 bytes), then closes.
class HttpServer {
 public:
  explicit HttpServer(const std::string& netns) {
    thread_ = std::thread([this, netns] { Run(netns); });
    Eventually([this] { return ready_.load() != 0; }, 10);
  }
  ~HttpServer() {
    stop_ = true;
    for (int fd : listeners_) shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  bool Ready() const { return ready_.load() == 1; }

 private:
  void Run(const std::string& netns) {
    const int nsfd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
      ready_ = -1;
      return;
    }
    close(nsfd);
    for (int family : {AF_INET, AF_INET6}) {
      for (uint16_t port : {uint16_t{80}, uint16_t{8080}}) {
        const int fd = socket(family, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage storage{};
        socklen_t length;
        if (family == AF_INET) {
          auto* a = reinterpret_cast<sockaddr_in*>(&storage);
          a->sin_family = AF_INET;
          a->sin_port = htons(port);
          inet_pton(AF_INET, kServer, &a->sin_addr);
          length = sizeof *a;
        } else {
          setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
          auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
          a->sin6_family = AF_INET6;
          a->sin6_port = htons(port);
          inet_pton(AF_INET6, kServer6, &a->sin6_addr);
          length = sizeof *a;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 8) != 0) {
          ready_ = -1;
          return;
        }
        listeners_.push_back(fd);
      }
    }
    ready_ = 1;
    std::vector<std::thread> acceptors;
    for (int fd : listeners_) acceptors.emplace_back([this, fd] { Serve(fd); });
    for (auto& t : acceptors) t.join();
    for (int fd : listeners_) close(fd);
  }

  void Serve(int listener) {
    while (!stop_) {
      const int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const size_t pathEnd = request.find(' ', 4);
      const std::string path = request.substr(4, pathEnd == std::string::npos ? 0 : pathEnd - 4);
      size_t size = 300;
      const size_t digits = path.find_first_of("0123456789");
      if (digits != std::string::npos) size = std::stoul(path.substr(digits));
      const std::string body(size, 'b');
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(size) + "\r\nConnection: close\r\n\r\n" + body;
      size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = write(c, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(c);
    }
  }

  std::thread thread_;
  std::vector<int> listeners_;
  std::atomic<int> ready_{0};
  std::atomic<bool> stop_{false};
};

uint32_t Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

// What tcpdump saw, as the capture handler counts it: IPv4 total lengths and IPv6
// lengths (40 + payload) of TCP packets between the workstation and the outside, per
// direction and per connection (by family and the workstation's port), each connection
// up to the packet that closed it (its second FIN or RST); later packets of the same
// ports start a record that is never stored.
struct Seen {
  uint64_t tcpSent = 0, tcpRecv = 0;
  struct Conn {
    uint64_t sent = 0, recv = 0;
    uint16_t remotePort = 0;
    int closers = 0;
  };
  std::map<uint32_t, Conn> conns;  // (IPv6 ? 0x10000 : 0) | workstation port
  std::vector<uint32_t> order;     // their keys in the order their first packet came
};

Seen ReadTcpdump(const std::string& path) {
  Seen seen;
  const std::string data = ReadFileText(path);
  if (data.size() < 24) return seen;
  uint32_t magic = 0;
  std::memcpy(&magic, data.data(), 4);
  if (magic != 0xA1B2C3D4 && magic != 0xA1B23C4D) return seen;
  const uint32_t ws = Addr(kWorkstation);
  in6_addr ws6{}, server6{};
  inet_pton(AF_INET6, kWorkstation6, &ws6);
  inet_pton(AF_INET6, kServer6, &server6);
  size_t pos = 24;
  auto be16 = [](const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); };
  auto be32 = [](const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  while (pos + 16 <= data.size()) {
    uint32_t caplen = 0;
    std::memcpy(&caplen, data.data() + pos + 8, 4);
    const auto* f = reinterpret_cast<const uint8_t*>(data.data() + pos + 16);
    pos += 16 + caplen;
    if (pos > data.size() || caplen < 14 + 20 + 14) continue;
    const uint8_t* ip = f + 14;
    bool out;
    uint32_t len;
    const uint8_t* tcp;
    uint32_t family = 0;
    if (be16(f + 12) == 0x0800) {
      if (ip[9] != 6) continue;
      const uint32_t src = be32(ip + 12), dst = be32(ip + 16);
      out = src == ws;
      if (!out && dst != ws) continue;
      if (((out ? dst : src) >> 8) != (Addr(kServer) >> 8)) continue;
      len = be16(ip + 2);
      tcp = ip + (ip[0] & 0x0F) * 4;
    } else if (be16(f + 12) == 0x86DD && caplen >= 14 + 40 + 14) {
      if (ip[6] != 6) continue;  // curl's and the server's packets carry no extension headers
      out = std::memcmp(ip + 8, &ws6, 16) == 0 && std::memcmp(ip + 24, &server6, 16) == 0;
      if (!out && !(std::memcmp(ip + 24, &ws6, 16) == 0 && std::memcmp(ip + 8, &server6, 16) == 0)) continue;
      len = 40u + be16(ip + 4);
      tcp = ip + 40;
      family = 0x10000;
    } else {
      continue;
    }
    const uint16_t localPort = be16(out ? tcp : tcp + 2);
    const uint16_t remotePort = be16(out ? tcp + 2 : tcp);
    (out ? seen.tcpSent : seen.tcpRecv) += len;
    const uint32_t key = family | localPort;
    if (seen.conns.count(key) == 0) seen.order.push_back(key);
    Seen::Conn& c = seen.conns[key];
    if (c.closers >= 2) continue;
    c.remotePort = remotePort;
    (out ? c.sent : c.recv) += len;
    if (tcp[13] & 0x05) ++c.closers;
  }
  return seen;
}

TEST(LiveCapture, HttpBetweenNamespacesIsStoredAsTcpdumpSawIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  for (const char* tool : {"ip", "tcpdump", "curl"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh test)";
  }
  const std::string exe = kStage + "/trawlmeter";
  if (!fs::exists(exe)) GTEST_SKIP() << "the trawlmeter executable is not built";

  Namespaces net;
  ASSERT_TRUE(net.ok) << "could not set up the network namespaces";
  HttpServer server(net.srv);
  ASSERT_TRUE(server.Ready()) << "the HTTP server did not start in " << net.srv;

  const trawltest::TempFolder folder;
  const fs::path home = folder.Dir();
  fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db");
  std::ofstream(home / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"
                                       << "\"NetInterface\"=\"" << net.wsIf << "\"\n";

  // tcpdump first, so it sees everything the service can see.
  const std::string dumpFile = (home / "seen.pcap").string();
  const std::string log = (home / "trawlmeter.log").string();
  pid_t tcpdump, service;
  const std::string notCapturing = StartCapturing(net, exe, home, dumpFile, tcpdump, service);
  ASSERT_EQ(notCapturing, "");

  // IPv4 first: its frames teach the service the workstation's Ethernet address, so the
  // IPv6 fetches after them count for 10.231.1.2 as well.
  struct Fetch {
    bool v6;
    std::string url;
    std::string host, path, port;
  } fetches[] = {
      {false, "http://www.trawl.test/index.html", "www.trawl.test", "/index.html", "80"},
      {false, "http://www.trawl.test:8080/files/big120000.bin", "www.trawl.test:8080", "/files/big120000.bin", "8080"},
      {false, "http://www.trawl.test/search?q=2500", "www.trawl.test", "/search?q=2500", "80"},
      {true, "http://www.trawl.test/six/big90000.bin", "www.trawl.test", "/six/big90000.bin", "80"},
      {true, "http://www.trawl.test:8080/six?q=700", "www.trawl.test:8080", "/six?q=700", "8080"},
      // A Host header naming the server's address leaves the name to the reverse lookup,
      // which finds none: the address's text.
      {true, "http://[fd00:231:2::1]/literal", "fd00:231:2::1", "/literal", "80"},
  };
  for (const Fetch& f : fetches) {
    const std::string resolve =
        "www.trawl.test:" + f.port + ":" + (f.v6 ? "[" + std::string(kServer6) + "]" : std::string(kServer));
    EXPECT_TRUE(net.In(net.ws, std::string("curl ") + (f.v6 ? "-6" : "-4") + " -sf --max-time 10 --resolve " +
                                   resolve + " -o /dev/null '" + f.url + "'"))
        << f.url;
  }
  // Let the closing segments pass before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  kill(service, SIGTERM);
  const int serviceExit = WaitFor(service, 60);
  kill(tcpdump, SIGINT);
  WaitFor(tcpdump, 10);
  EXPECT_EQ(serviceExit, 0) << ReadFileText((home / "service.txt").string());
  const std::string logText = ReadFileText(log);
  EXPECT_NE(logText.find("Trawlmeter was stopped"), std::string::npos) << logText;
  // The interface's unique-local prefix is what is local over IPv6 (link-local is not).
  EXPECT_NE(logText.find("Interface IPv6 Prefixes = fd00:231:1::/64\r\n"), std::string::npos) << logText;

  const Seen seen = ReadTcpdump(dumpFile);
  const size_t n = std::size(fetches);
  ASSERT_EQ(seen.conns.size(), n) << "tcpdump saw other connections than the fetches";
  const std::string db = (home / "trawlmeter.db").string();

  // One row per fetch, in the order they finished, with tcpdump's byte counts.
  const auto rows = trawltest::QueryRows(db,
      "SELECT w.IP_Address, h.Host_Name, c.Resource, c.Protocol, c.Port, c.Bytes_Sent, c.Bytes_Recv "
      "FROM Connections c JOIN Workstations w ON w.Workstation_ID = c.Workstation_ID "
      "JOIN Hosts h ON h.Host_ID = c.Host_ID ORDER BY c.rowid");
  ASSERT_EQ(rows.size(), n) << logText;
  for (size_t i = 0; i < n; ++i) {
    const Fetch& f = fetches[i];
    const Seen::Conn& c = seen.conns.at(seen.order[i]);
    EXPECT_EQ(rows[i], (std::vector<std::string>{kWorkstation, f.host, f.path, "80", f.port, std::to_string(c.sent),
                                                 std::to_string(c.recv)}))
        << f.url;
  }

  const auto traffic = trawltest::QueryRows(db,
      "SELECT SUM(t.TCP_Sent), SUM(t.TCP_Recv) FROM Traffic t JOIN Workstations w "
      "ON w.Workstation_ID = t.Workstation_ID WHERE w.IP_Address = '10.231.1.2'");
  ASSERT_EQ(traffic.size(), 1u);
  EXPECT_EQ(traffic[0], (std::vector<std::string>{std::to_string(seen.tcpSent), std::to_string(seen.tcpRecv)}));
  EXPECT_GT(seen.tcpRecv, 120000u + 90000u);
  // One workstation for both families: no row for its IPv6 address.
  EXPECT_EQ(trawltest::QueryRows(db, "SELECT IP_Address FROM Workstations"),
            (std::vector<std::vector<std::string>>{{kWorkstation}}));

}


// A DHCP request as a workstation sends it, from port 68 to the limited broadcast out of
// the given interface, asking for `address` and naming itself `hostName` (option 12).
bool SendDhcpRequest(const std::string& netns, const std::string& ifname, const char* address,
                     const std::string& hostName) {
  bool sent = false;
  std::thread t([&] {
    const int nsfd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) return;
    close(nsfd);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size()));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(68);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return;
    }
    std::vector<uint8_t> m(236, 0);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    m[4] = 0x12;
    for (int i = 0; i < 6; ++i) m[28 + i] = static_cast<uint8_t>(0x02 + i);
    const uint32_t requested = Addr(address);
    const uint8_t options[] = {0x63, 0x82, 0x53, 0x63, 53, 1, 3, 50, 4,
                               static_cast<uint8_t>(requested >> 24), static_cast<uint8_t>(requested >> 16),
                               static_cast<uint8_t>(requested >> 8), static_cast<uint8_t>(requested)};
    m.insert(m.end(), std::begin(options), std::end(options));
    m.push_back(12);
    m.push_back(static_cast<uint8_t>(hostName.size()));
    m.insert(m.end(), hostName.begin(), hostName.end());
    m.push_back(255);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    sent = sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(m.size());
    close(fd);
  });
  t.join();
  return sent;
}

// TLS between the namespaces: openssl s_server on two ports, curl and openssl s_client
// naming the server. The rows carry the names the clients asked for, and the
// workstation takes the name of the DHCP request the test sends for it.
TEST(LiveCapture, TlsServerNamesAndAWorkstationNameFromDhcp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  for (const char* tool : {"ip", "tcpdump", "curl", "openssl"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh test)";
  }
  const std::string exe = kStage + "/trawlmeter";
  if (!fs::exists(exe)) GTEST_SKIP() << "the trawlmeter executable is not built";

  Namespaces net;
  ASSERT_TRUE(net.ok) << "could not set up the network namespaces";
  const trawltest::TempFolder folder;
  const fs::path home = folder.Dir();
  const std::string cert = (home / "cert.pem").string(), key = (home / "key.pem").string();
  ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=secure.trawl.test -keyout " + key +
                  " -out " + cert),
            0);
  std::vector<pid_t> servers;
  for (const char* port : {"443", "8443"}) {
    servers.push_back(Spawn({"ip", "netns", "exec", net.srv, "openssl", "s_server", "-accept",
                             std::string(kServer) + ":" + port, "-cert", cert, "-key", key, "-www", "-quiet"},
                            (home / (std::string("s_server") + port + ".txt")).string()));
  }
  auto stopServers = [&] {
    for (pid_t pid : servers) {
      kill(pid, SIGTERM);
      WaitFor(pid, 10);
    }
  };
  const bool listening = Eventually([&] {
    return net.In(net.srv, "sh -c 'ss -ltn | grep -q " + std::string(kServer) + ":443' ") &&
           net.In(net.srv, "sh -c 'ss -ltn | grep -q " + std::string(kServer) + ":8443' ");
  }, 20);
  if (!listening) stopServers();
  ASSERT_TRUE(listening) << "openssl s_server did not start in " << net.srv;

  fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db");
  std::ofstream(home / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"
                                       << "\"NetInterface\"=\"" << net.wsIf << "\"\n";
  const std::string dumpFile = (home / "seen.pcap").string();
  const std::string log = (home / "trawlmeter.log").string();
  pid_t tcpdump, service;
  const std::string notCapturing = StartCapturing(net, exe, home, dumpFile, tcpdump, service);
  if (!notCapturing.empty()) stopServers();
  ASSERT_EQ(notCapturing, "");

  EXPECT_TRUE(SendDhcpRequest(net.ws, net.wsIf, kWorkstation, "live-ws"));
  EXPECT_TRUE(net.In(net.ws, "curl -skf --max-time 10 --resolve secure.trawl.test:443:" + std::string(kServer) +
                                 " -o /dev/null https://secure.trawl.test/"));
  EXPECT_TRUE(net.In(net.ws, "sh -c 'echo | timeout 10 openssl s_client -connect " + std::string(kServer) +
                                 ":8443 -servername alt.trawl.test'"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  kill(service, SIGTERM);
  const int serviceExit = WaitFor(service, 60);
  kill(tcpdump, SIGINT);
  WaitFor(tcpdump, 10);
  stopServers();
  EXPECT_EQ(serviceExit, 0) << ReadFileText((home / "service.txt").string());

  const Seen seen = ReadTcpdump(dumpFile);
  ASSERT_EQ(seen.conns.size(), 2u) << "tcpdump saw other connections than the two clients";
  const std::string db = (home / "trawlmeter.db").string();
  const auto rows = trawltest::QueryRows(db,
      "SELECT w.Workstation_Name, w.IP_Address, h.Host_Name, c.Resource, c.Protocol, c.Port, c.Bytes_Sent, "
      "c.Bytes_Recv FROM Connections c JOIN Workstations w ON w.Workstation_ID = c.Workstation_ID "
      "JOIN Hosts h ON h.Host_ID = c.Host_ID WHERE c.Protocol = 443 ORDER BY c.Port");
  // (Packets after a connection's second FIN or RST, such as a TLS server's last
  // records, start a record of their own, unnamed, as for any TCP connection.)
  std::string shown;
  for (const auto& r : rows) {
    for (const auto& f : r) shown += f + " | ";
    shown += "\n";
  }
  ASSERT_EQ(rows.size(), 2u) << shown << ReadFileText(log);
  const std::pair<const char*, const char*> expected[] = {{"secure.trawl.test", "443"}, {"alt.trawl.test", "8443"}};
  for (size_t i = 0; i < 2; ++i) {
    const Seen::Conn& c = seen.conns.at(seen.order[i]);
    EXPECT_EQ(rows[i], (std::vector<std::string>{"live-ws", kWorkstation, expected[i].first, "", "443",
                                                 expected[i].second, std::to_string(c.sent), std::to_string(c.recv)}));
  }
}

}  // namespace
