// The plain-HTTP server against slow and odd clients, on loopback only and with every
// socket bounded by count and by a receive timeout: a few hundred sockets that trickle
// their headers while a normal request is answered, the whole-request deadline, the
// per-address and total connection bounds (idle keep-alive connections give way
// first), bad requests answered at once, pipelined requests in order, and a client
// that half-closes after its request.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "web_support.h"

using webtest::HttpAnswer;
using webtest::SendAll;

namespace {

// A TCP connection to 127.0.0.1:port from the loopback address 127.0.0.<source>, so a
// test can stand for several client addresses without leaving the machine.
int ConnectFrom(int source, int port, int timeoutSeconds = 10) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(source));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything until the server closes the connection (or the receive timeout ends the
// wait: then timedOut is set).
std::string ReadToClose(int fd, bool& timedOut) {
  std::string raw;
  char buf[8192];
  timedOut = false;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      raw.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut = true;
    return raw;
  }
}

// Whether the server has closed the connection (a read gives end of file or a reset),
// waiting at most timeoutMs.
bool ClosedByServer(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
  }
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class Sockets {
 public:
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

class SlowClients : public ::testing::Test {
 protected:
  void Start(const TConnectionLimits& limits = {}) {
    site.Write("webfiles/template.html", "%body%");
    site.Write("webfiles/index.html", "INDEX");
    site.Write("webfiles/a.htm", "A");
    site.Write("webfiles/b.htm", "B");
    site.web = std::make_unique<TmodWebAdmin>(*site.settings, site.logger, site.clock, interfaces, limits);
    site.port = site.web->Port();
  }
  platform::FixedInterfaceSource interfaces;
  webtest::WebSite site;
};

TEST_F(SlowClients, NormalRequestIsAnsweredWhileThreeHundredSocketsTrickle) {
  Start();
  constexpr int kSlow = 300;
  Sockets slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = ConnectFrom(2 + i / 30, site.port);  // ten addresses, 30 each
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(SendAll(fd, "G"));
    slow.fds.push_back(fd);
  }
  // One more byte each, as a slow client sends its headers, then a normal client.
  const std::string rest = "ET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  for (size_t b = 0; b < 3; ++b)
    for (int fd : slow.fds) ASSERT_TRUE(SendAll(fd, rest.substr(b, 1)));
  for (int attempt = 0; attempt < 3; ++attempt) {
    HttpAnswer normal = webtest::Get(site.port, "/index.html");
    EXPECT_EQ(normal.Status, 200);
    EXPECT_EQ(normal.Body, "INDEX");
  }
  EXPECT_GE(site.web->ConnectionCount(), static_cast<size_t>(kSlow));
  // The slow ones are still waited for (their deadline has not passed) and are answered
  // once they finish.
  ASSERT_TRUE(SendAll(slow.fds[0], rest.substr(3) + "1\r\nConnection: close\r\n\r\n"));
  bool timedOut;
  HttpAnswer finished = webtest::ParseAnswer(ReadToClose(slow.fds[0], timedOut));
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(finished.Status, 200);
}

TEST_F(SlowClients, ANextRequestSentSlowlyDoesNotKeepTheOnlyWorker) {
  // One worker, and a deadline far beyond the test: only the worker's own bound on its
  // wait for a follow-up request can free it for the other client.
  TConnectionLimits limits;
  limits.Workers = 1;
  limits.HeaderDeadlineMs = 60000;
  Start(limits);
  Sockets s;
  for (const bool inSameWrite : {true, false}) {
    const int fd = ConnectFrom(2, site.port);
    ASSERT_GE(fd, 0);
    s.fds.push_back(fd);
    // A whole request, and the first bytes of the next one: in the same write (they are
    // in the buffer when the worker takes it) or right after the answer (while the
    // worker may be waiting for them).
    const std::string first = "GET /a.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(SendAll(fd, inSameWrite ? first + "GE" : first));
    std::string raw;
    char buf[4096];
    while (!webtest::AnswerComplete(raw, false)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << inSameWrite;
      raw.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(webtest::ParseAnswer(raw).Body, "A");
    if (!inSameWrite) {
      ASSERT_TRUE(SendAll(fd, "GE"));
    }
    const auto start = std::chrono::steady_clock::now();
    HttpAnswer other = webtest::Get(site.port, "/index.html");
    EXPECT_EQ(other.Status, 200) << inSameWrite;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << inSameWrite;
  }
}

TEST_F(SlowClients, HeadersMustArriveWithinTheDeadlineInAll) {
  TConnectionLimits limits;
  limits.HeaderDeadlineMs = 500;
  Start(limits);
  Sockets s;
  const int fd = ConnectFrom(1, site.port);
  ASSERT_GE(fd, 0);
  s.fds.push_back(fd);
  // A byte every 100 ms keeps every single read short; the whole request is what is
  // bounded. Give up after 10 s (a bound of the test, not a measurement).
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'p');
  bool closed = false;
  for (size_t i = 0; i < request.size() && !closed; ++i) {
    if (!SendAll(fd, request.substr(i, 1))) break;
    closed = ClosedByServer(fd, 100);
  }
  EXPECT_TRUE(closed || ClosedByServer(fd, 1000)) << "the trickling client was never cut off";
  EXPECT_EQ(webtest::Get(site.port, "/index.html").Status, 200);
}

TEST_F(SlowClients, ConnectionsPerAddressAndInAllAreBounded) {
  TConnectionLimits limits;
  limits.MaxPerAddress = 4;
  limits.MaxConnections = 6;
  Start(limits);
  Sockets s;
  for (int i = 0; i < 4; ++i) {
    s.fds.push_back(ConnectFrom(3, site.port));
    ASSERT_GE(s.fds.back(), 0);
    ASSERT_TRUE(SendAll(s.fds.back(), "GET / HTTP/1.1\r\n"));
  }
  // The fifth from the same address is turned away; another address is not.
  const int fifth = ConnectFrom(3, site.port);
  ASSERT_GE(fifth, 0);
  s.fds.push_back(fifth);
  bool timedOut;
  EXPECT_EQ(webtest::ParseAnswer(ReadToClose(fifth, timedOut)).Status, 503);
  EXPECT_FALSE(timedOut);

  // Two keep-alive clients that were answered and now idle fill the table; a new
  // client takes the place of the one idle longest, while the stalled ones stay.
  int idle[2];
  for (size_t i = 0; i < 2; ++i) {
    idle[i] = ConnectFrom(4, site.port);
    ASSERT_GE(idle[i], 0);
    s.fds.push_back(idle[i]);
    ASSERT_TRUE(SendAll(idle[i], "GET /a.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    char buf[4096];
    ASSERT_GT(::recv(idle[i], buf, sizeof buf, 0), 0);
    // An answered connection turns idle a moment after its answer has left; wait for
    // that (at most 5 s), so the order of the two is the order they were answered in.
    for (int wait = 0; wait < 500 && site.web->IdleConnectionCount() < i + 1; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(site.web->IdleConnectionCount(), i + 1);
  }
  HttpAnswer fresh = webtest::Get(site.port, "/b.htm");
  EXPECT_EQ(fresh.Status, 200);
  EXPECT_TRUE(ClosedByServer(idle[0], 5000)) << "the longest idle keep-alive connection gave way";
  EXPECT_FALSE(ClosedByServer(idle[1], 100));
  EXPECT_FALSE(ClosedByServer(s.fds[0], 100)) << "a stalled request within its deadline stays";
}

TEST_F(SlowClients, BadRequestsAreAnsweredAtOnceAndClosed) {
  Start();
  const std::string bad[] = {
      "GARBAGE\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),  // a TLS hello on the plain port
      "GET /index.html\r\n",                                          // no version
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n",  // beyond the body limit
  };
  const int expected[] = {400, 400, 400, 413};
  for (size_t i = 0; i < std::size(bad); ++i) {
    Sockets s;
    const int fd = ConnectFrom(1, site.port);
    ASSERT_GE(fd, 0);
    s.fds.push_back(fd);
    ASSERT_TRUE(SendAll(fd, bad[i]));
    // No wait for more bytes or for a keep-alive timeout: the answer, then the close.
    bool timedOut;
    const HttpAnswer a = webtest::ParseAnswer(ReadToClose(fd, timedOut));
    EXPECT_EQ(a.Status, expected[i]) << i;
    EXPECT_FALSE(timedOut) << i;
  }
  EXPECT_EQ(webtest::Get(site.port, "/index.html").Status, 200);
}

TEST_F(SlowClients, PipelinedRequestsAreAnsweredInOrderAndHalfCloseStillGetsItsAnswer) {
  Start();
  Sockets s;
  const int fd = ConnectFrom(1, site.port);
  ASSERT_GE(fd, 0);
  s.fds.push_back(fd);
  // Three requests in one write, the last asking to close; a GET with a body the
  // handler does not read must not be taken for the next request.
  ASSERT_TRUE(SendAll(fd,
                      "GET /a.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      "GET /b.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nGET /"
                      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  bool timedOut;
  const std::string raw = ReadToClose(fd, timedOut);
  EXPECT_FALSE(timedOut);
  const size_t a = raw.find("\r\n\r\nA");
  const size_t b = raw.find("\r\n\r\nB");
  const size_t index = raw.find("\r\n\r\nINDEX");
  ASSERT_NE(a, std::string::npos) << raw;
  ASSERT_NE(b, std::string::npos) << raw;
  ASSERT_NE(index, std::string::npos) << raw;
  EXPECT_LT(a, b);
  EXPECT_LT(b, index);
  size_t answers = 0;
  for (size_t p = raw.find("HTTP/1.1 200"); p != std::string::npos; p = raw.find("HTTP/1.1 200", p + 1)) ++answers;
  EXPECT_EQ(answers, 3u);

  // The client sends its request and shuts its sending side: the answer still comes.
  const int half = ConnectFrom(1, site.port);
  ASSERT_GE(half, 0);
  s.fds.push_back(half);
  ASSERT_TRUE(SendAll(half, "GET /a.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ::shutdown(half, SHUT_WR);
  const HttpAnswer answer = webtest::ParseAnswer(ReadToClose(half, timedOut));
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "A");
}

}  // namespace
