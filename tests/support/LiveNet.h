// Test helper for live capture as root: two network namespaces joined by a veth pair,
// the workstation on 10.<net>.1.0/24 and the server on 10.<net>.2.0/24 routed over the
// same link (so the traffic crosses the monitored subnet's boundary), a small HTTP
// server in the server namespace, and the service started in the workstation's
// namespace over a home folder of its own. Names carry a prefix and the process ID, so
// tests running side by side never meet.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace trawltest {

inline int Shell(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name) == 0; }

// Starts a program with its output in a file; returns its process ID.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile,
                   const std::vector<std::string>& env = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for a child to end, at most `seconds`; its exit code (128 + signal when killed),
// -1 when it did not end.
inline int WaitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Runs f on a thread that has entered the named network namespace (a namespace is per
// thread); false when it could not be entered.
template <class F>
bool InNetns(const std::string& netns, F f) {
  bool entered = false;
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY);
    if (fd < 0) return;
    entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) f();
  });
  t.join();
  return entered;
}

// Two namespaces and the link between them; removed in the destructor.
struct LiveNet {
  std::string ws, srv, wsIf, srvIf;
  std::string workstation, routerSide, server;     // addresses
  std::string workstation6, routerSide6, server6;  // set by AddIpv6
  int net = 0;
  bool ok = false;

  // prefix: a short tag of the test file (at most 4 letters); netByte: the second byte of
  // the private addresses.
  LiveNet(const std::string& prefix, int netByte) : net(netByte) {
    const std::string id = std::to_string(getpid() % 100000);
    ws = "trawl-" + prefix + "-ws-" + id;
    srv = "trawl-" + prefix + "-srv-" + id;
    wsIf = prefix.substr(0, 4) + "w" + id;
    srvIf = prefix.substr(0, 4) + "s" + id;
    const std::string base = "10." + std::to_string(net) + ".";
    workstation = base + "1.2";
    routerSide = base + "1.1";
    server = base + "2.1";
    ok = Shell("ip netns add " + ws) == 0 && Shell("ip netns add " + srv) == 0 &&
         Shell("ip link add " + wsIf + " type veth peer name " + srvIf) == 0 &&
         Shell("ip link set " + wsIf + " netns " + ws) == 0 && Shell("ip link set " + srvIf + " netns " + srv) == 0 &&
         In(ws, "ip link set lo up") && In(srv, "ip link set lo up") &&
         In(ws, "ip addr add " + workstation + "/24 dev " + wsIf) && In(ws, "ip link set " + wsIf + " up") &&
         In(srv, "ip addr add " + routerSide + "/24 dev " + srvIf) &&
         In(srv, "ip addr add " + server + "/24 dev " + srvIf) && In(srv, "ip link set " + srvIf + " up") &&
         In(ws, "ip route add " + base + "2.0/24 via " + routerSide);
  }
  // IPv6 beside IPv4: fd00:<net>:1::/64 for the workstation, fd00:<net>:2::/64 for the
  // server, routed the same way. nodad: the addresses are usable at once. False when a
  // step failed (ok is cleared then too).
  bool AddIpv6() {
    const std::string base = "fd00:" + std::to_string(net) + ":";
    workstation6 = base + "1::2";
    routerSide6 = base + "1::1";
    server6 = base + "2::1";
    ok = ok && In(ws, "ip -6 addr add " + workstation6 + "/64 dev " + wsIf + " nodad") &&
         In(srv, "ip -6 addr add " + routerSide6 + "/64 dev " + srvIf + " nodad") &&
         In(srv, "ip -6 addr add " + server6 + "/64 dev " + srvIf + " nodad") &&
         In(ws, "ip -6 route add " + base + "2::/64 via " + routerSide6);
    return ok;
  }
  ~LiveNet() {
    Shell("ip netns del " + ws);
    Shell("ip netns del " + srv);
  }
  bool In(const std::string& ns, const std::string& command) { return Shell("ip netns exec " + ns + " " + command) == 0; }
};

// A minimal HTTP/1.1 server on an address of a namespace, port 80: answers every GET
// with a body of the size named by the path's last number (default 300 bytes) and reads
// a POST's body to its Content-Length, then closes.
class LiveHttpServer {
 public:
  LiveHttpServer(const std::string& netns, const std::string& address) {
    thread_ = std::thread([this, netns, address] { Run(netns, address); });
    Eventually([this] { return ready_.load() != 0; }, std::chrono::seconds(10));
  }
  ~LiveHttpServer() {
    stop_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  bool Ready() const { return ready_.load() == 1; }

 private:
  void Run(const std::string& netns, const std::string& address) {
    const int nsfd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
      ready_ = -1;
      return;
    }
    close(nsfd);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0) {
      ready_ = -1;
      return;
    }
    ready_ = 1;
    while (!stop_) {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) break;
      Serve(c);
      close(c);
    }
    close(listener_);
  }

  static void Serve(int c) {
    std::string request;
    char buf[65536];
    size_t headerEnd;
    while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    if (request.rfind("POST ", 0) == 0) {
      const size_t at = request.find("Content-Length: ");
      size_t left = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
      const size_t have = request.size() - headerEnd - 4;
      left = left > have ? left - have : 0;
      while (left > 0) {
        const ssize_t n = read(c, buf, std::min(left, sizeof buf));
        if (n <= 0) return;
        left -= static_cast<size_t>(n);
      }
      WriteAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const size_t pathEnd = request.find(' ', 4);
    const std::string path = request.substr(4, pathEnd == std::string::npos ? 0 : pathEnd - 4);
    size_t size = 300;
    const size_t digits = path.find_first_of("0123456789");
    if (digits != std::string::npos) size = std::stoul(path.substr(digits));
    if (!WriteAll(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(size) +
                         "\r\nConnection: close\r\n\r\n"))
      return;
    const std::string chunk(65536, 'b');
    while (size > 0) {
      const size_t n = std::min(size, chunk.size());
      if (!WriteAll(c, chunk.substr(0, n))) return;
      size -= n;
    }
  }

  static bool WriteAll(int c, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = write(c, data.data() + sent, data.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  std::thread thread_;
  int listener_ = -1;
  std::atomic<int> ready_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace trawltest
