// Host and path taken from HTTP requests, and the kept-alive split.
#include "accounting/UnitProtocols.h"

#include <gtest/gtest.h>

#include "accounting/TestFrames.h"

using testframes::Ip;
using testframes::V4;

TEST(ExtractUrlPathTest, Table) {
  const struct {
    const char* target;
    const char* path;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"http://server1/a?b=1", "/a?b=1"},
      {" /form", "/form"},
      {"http://server1", "server1"},
      {"server1:443", "server1:443"},
      {"", ""},
      {"ftp://h/x://y/z", "/x://y/z"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractUrlPath(c.target), c.path) << c.target;
}

// A nullopt in host or resource means the field was never set. A host or resource of "" means
// ParseHttpRequest did set it, to empty text.
struct ParseCase {
  std::string payload;
  std::optional<std::string> host;
  std::optional<std::string> resource;
};

// In the long-host case the 300-character value reaches past the 255-character window that starts
// after "Host: ", so no CR LF is found and the host is empty. With no " HTTP/1." the target count
// is 0 - 5, Copy returns empty, and the Resource is "".
TEST(ParseHttpRequestTest, HostAndPathTable) {
  const std::string longHost(300, 'h');
  const ParseCase cases[] = {
      {"GET /index.html HTTP/1.1\r\nHost: server1\r\n\r\n", "server1", "/index.html"},
      {"GET http://server1/a?b=1 HTTP/1.0\r\nHost: server1\r\n\r\n", "server1", "/a?b=1"},
      {"POST /form HTTP/1.1\r\nhost: server1\r\nContent-Length: 0\r\n\r\n", "server1", "/form"},
      // The remote address itself: the resolver names the host later.
      {"GET / HTTP/1.1\r\nHost: 203.0.113.5\r\n\r\n", std::nullopt, "/"},
      // No CR LF within 255 characters of the Host value.
      {"GET /x HTTP/1.1\r\nHost: " + longHost + "\r\n\r\n", "", "/x"},
      // No version: no target.
      {"GET /x\r\nHost: a\r\n", "a", ""},
      // Without a Host header nothing changes.
      {"GET /x HTTP/1.1\r\n\r\n", std::nullopt, std::nullopt},
  };
  platform::ManualClock clock;
  for (const auto& c : cases) {
    TConnectionList list;
    std::lock_guard lock(list.Lock());
    TConnectionRecord* rec = list.NewConnection(V4(192, 168, 1, 10), V4(203, 0, 113, 5), 1025, 80, clock);
    TConnectionRecord* before = rec;
    ParseHttpRequest(list, rec, c.payload, clock);
    // A record that has no Resource yet is never split, so the pointer stays the same.
    EXPECT_EQ(rec, before);
    EXPECT_EQ(rec->HostName, c.host) << c.payload;
    EXPECT_EQ(rec->Resource, c.resource) << c.payload;
    // Protocol becomes 80 whenever a Resource is set, even an empty one. A payload without Host
    // leaves it untouched.
    EXPECT_EQ(rec->Protocol, c.resource ? 80 : 0) << c.payload;
  }
}

// " HTTP/1." sits at index 405, so q = 406 is cut to 255. Copy(payload, 5, 250) then takes the 250
// characters from the path's "/" on.
TEST(ParseHttpRequestTest, TargetStopsAtCharacter255) {
  platform::ManualClock clock;
  TConnectionList list;
  std::lock_guard lock(list.Lock());
  TConnectionRecord* rec = list.NewConnection(V4(192, 168, 1, 10), V4(203, 0, 113, 5), 1025, 80, clock);
  const std::string path = "/" + std::string(400, 'p');
  ParseHttpRequest(list, rec, "GET " + path + " HTTP/1.1\r\nHost: s\r\n\r\n", clock);
  EXPECT_EQ(*rec->Resource, path.substr(0, 250));
}

// The closed record keeps its bytes and "/one". A lookup by the shared key now gives the
// successor, which was appended as the list's second entry.
TEST(ParseHttpRequestTest, SecondRequestClosesRecordAndStartsEstablishedSuccessor) {
  platform::ManualClock clock;
  TConnectionList list;
  std::lock_guard lock(list.Lock());
  TConnectionRecord* rec = list.NewConnection(V4(192, 168, 1, 10), V4(203, 0, 113, 5), 1025, 80, clock);
  rec->State = csEstablished;
  rec->Outbound = 1;
  ParseHttpRequest(list, rec, "GET /one HTTP/1.1\r\nHost: s\r\n\r\n", clock);
  TConnectionRecord* first = rec;
  rec->BytesSent = 100;
  ParseHttpRequest(list, rec, "GET /two HTTP/1.1\r\nHost: s\r\n\r\n", clock);
  ASSERT_NE(rec, first);
  EXPECT_EQ(first->State, csClosed);
  EXPECT_EQ(*first->Resource, "/one");
  EXPECT_EQ(first->BytesSent, 100u);
  EXPECT_EQ(rec->State, csEstablished);
  EXPECT_EQ(rec->Outbound, 1);
  EXPECT_EQ(*rec->Resource, "/two");
  EXPECT_EQ(*rec->HostName, "s");
  EXPECT_EQ(rec->BytesSent, 0u);
  EXPECT_EQ(list.FindConnection(first->Key()), rec);
  EXPECT_EQ(&list[1], rec);
}
