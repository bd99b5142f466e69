// The event loop that holds the plain-HTTP server's connections until a whole request
// is in, and the stream over a connection's buffer that the request handling reads.
#include "web/WebConnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker that has answered a connection waits for the client's next request
// before giving the connection back to the loop.
constexpr int kFollowUpWaitMs = 2;

bool IsTokenStart(char c) { return c >= 'A' && c <= 'Z'; }

// The value of a header in a header block, names compared without regard to case; a
// header given twice yields its first value. Nothing when absent. Reads the block in
// place: it runs for every request, twice.
bool FindHeader(std::string_view block, std::string_view name, std::string_view& value) {
  size_t pos = block.find('\n');
  while (pos != std::string_view::npos && pos + 1 < block.size()) {
    const size_t start = pos + 1;
    const size_t end = block.find('\n', start);
    const std::string_view line = block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return true;
    }
    pos = end;
  }
  return false;
}

std::string StatusAnswer(int status) {
  const char* text = status == 400   ? "Bad Request"
                     : status == 408 ? "Request Timeout"
                     : status == 413 ? "Payload Too Large"
                     : status == 431 ? "Request Header Fields Too Large"
                                     : "Service Unavailable";
  return "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

// Best effort on a non-blocking socket: what does not fit at once is dropped, the
// connection closes right after anyway.
void SendAnswerAndForget(int fd, int status) {
  const std::string answer = StatusAnswer(status);
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// The address of either family as text, and its port; "" and 0 for another family.
std::string AddressText(const sockaddr_storage& addr, int& port) {
  port = 0;
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return text;
}

std::string PeerText(int fd, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  port = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  return AddressText(addr, port);
}

struct Connection {
  int fd = -1;
  std::string peer;
  int peerPort = 0;
  std::string local;   // our own address and port, read once when first asked
  int localPort = -1;  // -1: not read yet
  std::string buffer;
  size_t readPos = 0;  // how far the request handling has read the buffer
  bool busy = false;   // with a worker; the loop leaves it alone
  bool halfClosed = false;
  bool closeWhenReturned = false;
  size_t served = 0;
  Clock::time_point requestStart;  // first byte of the request now arriving
  Clock::time_point idleSince;     // accepted, or last answer sent
  uint64_t idleOrder = 0;          // the same as a count, so equal times still order
};

// The request handling's view of a connection: the buffered request first, then (only
// for what the buffer cannot hold, such as a chunked body) the socket itself with a
// timeout on each wait.
class BufferedStream final : public httplib::Stream {
 public:
  BufferedStream(Connection& c, int timeoutMs) : c_(c), timeoutMs_(timeoutMs) {}

  bool is_readable() const override {
    return c_.readPos < c_.buffer.size() || WaitFor(c_.fd, POLLIN, timeoutMs_);
  }
  bool is_writable() const override { return WaitFor(c_.fd, POLLOUT, timeoutMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.readPos < c_.buffer.size()) {
      const size_t n = std::min(size, c_.buffer.size() - c_.readPos);
      std::memcpy(ptr, c_.buffer.data() + c_.readPos, n);
      c_.readPos += n;
      return static_cast<ssize_t>(n);
    }
    if (!WaitFor(c_.fd, POLLIN, timeoutMs_)) return -1;
    const ssize_t n = ::recv(c_.fd, ptr, size, 0);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!WaitFor(c_.fd, POLLOUT, timeoutMs_)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(sent);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer;
    port = c_.peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    // Asked for every request; a connection's own end does not change.
    if (c_.localPort < 0) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      c_.localPort = 0;
      if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) c_.local = AddressText(addr, c_.localPort);
    }
    ip = c_.local;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
  int timeoutMs_;
};

}  // namespace

long WholeRequestSize(const std::string& buffer, size_t maxHeaderBytes, size_t maxBodyBytes) {
  // The method must be a token of capitals: anything else (a TLS hello on the plain
  // port, binary junk) is refused without waiting for a line end that may never come.
  for (size_t i = 0; i < buffer.size() && buffer[i] != ' '; ++i)
    if (!IsTokenStart(buffer[i]) || i > 16) return -400;
  size_t headerEnd = buffer.find("\r\n\r\n");
  size_t endLen = 4;
  const size_t bareEnd = buffer.find("\n\n");
  if (bareEnd != std::string::npos && (headerEnd == std::string::npos || bareEnd < headerEnd)) {
    headerEnd = bareEnd;
    endLen = 2;
  }
  const size_t firstLine = buffer.find('\n');
  if (firstLine != std::string::npos) {
    // "METHOD SP target SP HTTP/x.y": without two blanks and the version it is no request.
    const std::string_view line = std::string_view(buffer).substr(0, firstLine);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1 || line.substr(sp2 + 1, 5) != "HTTP/") return -400;
  }
  if (headerEnd == std::string::npos) return buffer.size() > maxHeaderBytes ? -431 : 0;
  if (headerEnd > maxHeaderBytes) return -431;
  const std::string_view block = std::string_view(buffer).substr(0, headerEnd + endLen);
  std::string_view value;
  if (FindHeader(block, "Transfer-Encoding", value)) return static_cast<long>(block.size());
  size_t body = 0;
  if (FindHeader(block, "Content-Length", value)) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos || value.size() > 12)
      return static_cast<long>(block.size());  // the request handling refuses it
    body = std::stoull(std::string(value));
    if (body > maxBodyBytes) return -413;
  }
  return buffer.size() >= block.size() + body ? static_cast<long>(block.size() + body) : 0;
}

struct TWebConnections::Impl {
  TConnectionLimits limits;
  TServe serve;
  int epfd = -1;
  int wakefd = -1;
  std::thread loop;
  std::atomic<bool> stopping{false};
  std::unique_ptr<httplib::ThreadPool> workers;

  std::atomic<size_t> queued{0};  // connections handed to the workers, not yet taken up
  std::mutex lock;  // guards the two queues and the count
  std::deque<int> incoming;
  std::deque<Connection*> returned;
  size_t count = 0;
  size_t idle = 0;  // answered keep-alive connections waiting for their next request

  // Owned by the loop thread.
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  uint64_t idleCounter = 0;
  std::unordered_map<std::string, size_t> perAddress;

  void Wake() {
    uint64_t one = 1;
    (void)::write(wakefd, &one, sizeof one);
  }

  void Close(Connection* c) {
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    auto it = perAddress.find(c->peer);
    if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    connections.erase(c->fd);
    std::lock_guard guard(lock);
    count = connections.size();
  }

  void Accept(int fd, Clock::time_point now) {
    int port = 0;
    const std::string peer = PeerText(fd, port);
    if (perAddress[peer] >= limits.MaxPerAddress) {
      if (perAddress[peer] == 0) perAddress.erase(peer);
      SendAnswerAndForget(fd, 503);
      ::close(fd);
      return;
    }
    if (connections.size() >= limits.MaxConnections) {
      // Room is made by the keep-alive connection that has waited longest.
      Connection* idlest = nullptr;
      for (auto& [key, c] : connections)
        if (!c->busy && c->buffer.empty() && c->served > 0 && (!idlest || c->idleOrder < idlest->idleOrder))
          idlest = c.get();
      if (!idlest) {
        SendAnswerAndForget(fd, 503);
        ::close(fd);
        return;
      }
      Close(idlest);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = peer;
    c->peerPort = port;
    c->idleSince = now;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return;
    }
    ++perAddress[peer];
    connections.emplace(fd, std::move(c));
    std::lock_guard guard(lock);
    count = connections.size();
  }

  // Reads what has come; hands a whole request to a worker, answers a bad one.
  void Readable(Connection* c, Clock::time_point now) {
    const bool fresh = c->buffer.empty();
    if (!ReadWaiting(*c)) return Close(c);
    if (fresh && !c->buffer.empty()) c->requestStart = now;
    Examine(c);
  }


  void Examine(Connection* c) {
    const long size = WholeRequestSize(c->buffer, limits.MaxHeaderBytes, limits.MaxBodyBytes);
    if (size < 0) {
      SendAnswerAndForget(c->fd, static_cast<int>(-size));
      return Close(c);
    }
    if (size == 0) {
      if (c->halfClosed) Close(c);  // the client has stopped sending mid-request
      return;
    }
    Dispatch(c);
  }

  void Dispatch(Connection* c) {
    c->busy = true;
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, nullptr);
    queued.fetch_add(1, std::memory_order_relaxed);
    workers->enqueue([this, c] {
      queued.fetch_sub(1, std::memory_order_relaxed);
      Work(*c);
      {
        std::lock_guard guard(lock);
        returned.push_back(c);
      }
      Wake();
    });
  }

  // Reads what the socket holds now into the buffer, without waiting (the loop's reads
  // and a worker's follow-up); false when the connection failed.
  bool ReadWaiting(Connection& c) {
    char buf[16384];
    const size_t cap = limits.MaxHeaderBytes + limits.MaxBodyBytes + sizeof buf;
    while (c.buffer.size() <= cap) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.buffer.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        c.halfClosed = true;
        return true;
      } else if (errno != EINTR) {
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
    }
    return true;
  }

  // On a worker: every whole request in the buffer, in order. Then, while no other
  // connection waits for a worker, a client that sends its next request at once (a
  // browser fetching a page's files, a script's loop) has it answered here too, without
  // the trip through the loop and back. The wait is short (kFollowUpWaitMs) and ends at
  // anything but a whole request: a slow sender goes on waiting in the loop, not on a
  // worker.
  void Work(Connection& c) {
    BufferedStream stream(c, limits.IoTimeoutMs);
    bool keep = true;
    for (;;) {
      long size = WholeRequestSize(c.buffer, limits.MaxHeaderBytes, limits.MaxBodyBytes);
      if (size == 0 && c.buffer.empty() && !c.halfClosed && !stopping &&
          queued.load(std::memory_order_relaxed) == 0 && WaitFor(c.fd, POLLIN, kFollowUpWaitMs)) {
        if (!ReadWaiting(c)) {
          keep = false;
          break;
        }
        size = WholeRequestSize(c.buffer, limits.MaxHeaderBytes, limits.MaxBodyBytes);
      }
      if (size == 0) break;
      if (size < 0) {
        const std::string answer = StatusAnswer(static_cast<int>(-size));
        stream.write(answer.data(), answer.size());
        keep = false;
        break;
      }
      ++c.served;
      const bool last = c.served >= limits.MaxRequestsPerConnection || stopping;
      bool closed = false;
      c.readPos = 0;
      const bool ok = serve(stream, last, closed);
      // The whole request goes, also a body the handling did not read.
      c.buffer.erase(0, std::min(std::max(c.readPos, static_cast<size_t>(size)), c.buffer.size()));
      c.readPos = 0;
      if (!ok || closed || last) {
        keep = false;
        break;
      }
    }
    c.closeWhenReturned = !keep || c.halfClosed;
  }

  void TakeBack(Connection* c, Clock::time_point now) {
    c->busy = false;
    if (c->closeWhenReturned || stopping) return Close(c);
    c->idleSince = now;
    c->idleOrder = ++idleCounter;
    if (!c->buffer.empty()) c->requestStart = now;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c->fd;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, c->fd, &ev) != 0) Close(c);
  }

  void Sweep(Clock::time_point now) {
    std::vector<Connection*> expired;
    for (auto& [fd, c] : connections) {
      if (c->busy) continue;
      if (c->buffer.empty() ? now - c->idleSince > std::chrono::milliseconds(limits.KeepAliveIdleMs)
                            : now - c->requestStart > std::chrono::milliseconds(limits.HeaderDeadlineMs))
        expired.push_back(c.get());
    }
    for (Connection* c : expired) {
      if (!c->buffer.empty()) SendAnswerAndForget(c->fd, 408);
      Close(c);
    }
  }

  void Run() {
    epoll_event events[64];
    auto lastSweep = Clock::now();
    while (!stopping) {
      const int n = ::epoll_wait(epfd, events, 64, 100);
      const auto now = Clock::now();
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakefd) {
          uint64_t v;
          (void)::read(wakefd, &v, sizeof v);
          continue;
        }
        auto it = connections.find(fd);
        if (it != connections.end() && !it->second->busy) Readable(it->second.get(), now);
      }
      std::deque<int> fresh;
      std::deque<Connection*> back;
      {
        std::lock_guard guard(lock);
        fresh.swap(incoming);
        back.swap(returned);
      }
      for (Connection* c : back) TakeBack(c, now);
      for (int fd : fresh) Accept(fd, now);
      if (now - lastSweep >= std::chrono::milliseconds(100)) {
        Sweep(now);
        lastSweep = now;
      }
      if (!back.empty() || !fresh.empty() || n > 0) {
        size_t waiting = 0;
        for (auto& [fd, c] : connections) waiting += !c->busy && c->buffer.empty() && c->served > 0;
        std::lock_guard guard(lock);
        idle = waiting;
      }
    }
  }
};

TWebConnections::TWebConnections(TConnectionLimits limits, TServe serve) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->serve = std::move(serve);
  impl_->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = impl_->wakefd;
  ::epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, impl_->wakefd, &ev);
  impl_->workers = std::make_unique<httplib::ThreadPool>(limits.Workers);
  impl_->loop = std::thread([this] { impl_->Run(); });
}

TWebConnections::~TWebConnections() { Stop(); }

void TWebConnections::Add(int fd) {
  {
    std::lock_guard guard(impl_->lock);
    if (!impl_->stopping) {
      impl_->incoming.push_back(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  impl_->Wake();
}

void TWebConnections::Stop() {
  if (!impl_->loop.joinable()) return;
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->Wake();
  impl_->loop.join();
  // Workers still answering see their socket fail at once.
  for (auto& [fd, c] : impl_->connections)
    if (c->busy) ::shutdown(fd, SHUT_RDWR);
  impl_->workers->shutdown();
  std::vector<Connection*> all;
  for (auto& [fd, c] : impl_->connections) all.push_back(c.get());
  for (Connection* c : all) impl_->Close(c);
  for (int fd : impl_->incoming) ::close(fd);
  impl_->incoming.clear();
  impl_->returned.clear();
  ::close(impl_->epfd);
  ::close(impl_->wakefd);
}

size_t TWebConnections::ConnectionCount() {
  std::lock_guard guard(impl_->lock);
  return impl_->count;
}

size_t TWebConnections::IdleCount() {
  std::lock_guard guard(impl_->lock);
  return impl_->idle;
}
