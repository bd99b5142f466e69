// The plain-HTTP server's connections. One event loop of our own holds every
// connection while its request arrives, so a client that sends slowly (or not at all)
// costs a socket and a buffer, never a worker thread. A connection goes to a worker only
// when a whole request (headers and body) is in memory; the worker answers every whole
// request in the buffer, in order, and gives the connection back to the loop to wait
// for the next one. While no other connection waits for a worker, it first waits a
// moment (2 ms) for that next request and answers it too if it comes whole; anything
// else goes back to the loop.
//
// Bounds: a request's headers and body must arrive within HeaderDeadlineMs of its
// first byte (in all, not per read); an idle keep-alive connection is closed after
// KeepAliveIdleMs; one client address holds at most MaxPerAddress connections; at
// MaxConnections the longest-idle keep-alive connection is closed to make room, and
// without one the new connection is refused. A request that cannot be one (a first
// line that is no request line, headers beyond MaxHeaderBytes, a body beyond
// MaxBodyBytes) is answered with its 4xx status at once and the connection closed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Stream;
}

struct TConnectionLimits {
  int HeaderDeadlineMs = 10000;
  int KeepAliveIdleMs = 5000;
  int IoTimeoutMs = 5000;  // one write (or a read the request needs beyond the buffer)
  size_t MaxPerAddress = 64;
  size_t MaxConnections = 768;
  size_t MaxHeaderBytes = 64 * 1024;
  size_t MaxBodyBytes = 1024 * 1024;
  size_t MaxRequestsPerConnection = 100;
  size_t Workers = 32;
};

class TWebConnections {
 public:
  // Answers one request read from the stream (the HTTP library's request handling);
  // closeConnection asks it to announce and make this the last request. Returns false
  // when the connection must close; sets connectionClosed when the client asked so.
  using TServe = std::function<bool(httplib::Stream& stream, bool closeConnection, bool& connectionClosed)>;

  TWebConnections(TConnectionLimits limits, TServe serve);
  ~TWebConnections();  // Stop()

  // Takes over an accepted socket (blocking or not) and returns at once.
  void Add(int fd);
  // Closes every connection and waits for the loop and the workers. Idempotent.
  void Stop();

  // What the loop holds now, and how many of those are answered keep-alive
  // connections waiting for their next request (for tests).
  size_t ConnectionCount();
  size_t IdleCount();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// How much of a buffer is one whole request: the size of the first request when it is
// complete, 0 while more must come, or a negative HTTP status when it cannot become a
// valid request (400 no request line, 413 body too large, 431 headers too large).
// A body announced by Transfer-Encoding is left to the request handling (the headers
// count as the whole request then).
long WholeRequestSize(const std::string& buffer, size_t maxHeaderBytes, size_t maxBodyBytes);
