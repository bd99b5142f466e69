// The name resolver with a fake lookup: names, the one-hour cache, order, and that no
// lock is held while a lookup runs.
#include "accounting/UnitDnsResolver.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "accounting/TestFrames.h"
#include "accounting/TestLogger.h"
#include "common/Exceptions.h"

using testframes::Ip;
using testframes::V4;

namespace {

// Names from a table (dotted text for the rest); can be made to block until released.
class FakeLookup : public THostNameLookup {
 public:
  std::string ResolveHostName(const std::string& dotted) override {
    std::unique_lock lock(mutex);
    calls.push_back(dotted);
    entered.notify_all();
    released.wait(lock, [this] { return !blocking; });
    if (dotted == "6.6.6.6") throw EConvertError("bad address");
    auto it = names.find(dotted);
    return it == names.end() ? dotted : it->second;
  }
  void Release() {
    std::lock_guard lock(mutex);
    blocking = false;
    released.notify_all();
  }
  void WaitEntered(size_t n) {
    std::unique_lock lock(mutex);
    entered.wait(lock, [&] { return calls.size() >= n; });
  }
  size_t Calls() {
    std::lock_guard lock(mutex);
    return calls.size();
  }

  std::mutex mutex;
  std::condition_variable entered, released;
  std::vector<std::string> calls;
  std::map<std::string, std::string> names{{"8.8.8.8", "dns.example"}};
  bool blocking = false;
};

ConnectionPtr Record(uint32_t remote, std::optional<std::string> host = std::nullopt) {
  platform::ManualClock clock;
  auto rec = MakeConnection(V4(192, 168, 1, 10), TIpAddress::FromV4(remote), 1025, 80, clock);
  rec->HostName = std::move(host);
  return rec;
}

// threaded: the resolver runs on its own thread and every lookup waits for Release(),
// so a test can act while a lookup is under way.
struct Fixture {
  explicit Fixture(bool threaded = false) : resolver(input, output, logger, clock, BlockingIf(threaded), threaded) {}
  std::shared_ptr<FakeLookup> BlockingIf(bool threaded) {
    lookup->blocking = threaded;
    return lookup;
  }
  platform::ManualClock clock{1000};
  TConnectionQueue input, output;
  TestLogger logger;
  std::shared_ptr<FakeLookup> lookup = std::make_shared<FakeLookup>();
  TDnsResolver resolver;
};

TEST(DnsResolverTest, NamesRecordsInOrderWithOneLookupPerAddress) {
  Fixture f;
  f.resolver.RunPass();  // an empty queue changes nothing
  EXPECT_EQ(f.output.Count(), 0u);

  f.input.Append(Record(Ip(8, 8, 8, 8)));
  f.input.Append(Record(Ip(10, 1, 2, 3)));
  f.input.Append(Record(Ip(8, 8, 8, 8)));
  f.input.Append(Record(Ip(9, 9, 9, 9), "from-host-header"));
  f.resolver.RunPass();
  auto out = f.output.TakeAll();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]->HostName, "dns.example");
  EXPECT_EQ(out[1]->HostName, "10.1.2.3");  // no reverse entry: the dotted text
  EXPECT_EQ(out[2]->HostName, "dns.example");
  EXPECT_EQ(out[3]->HostName, "from-host-header");
  EXPECT_EQ(f.lookup->calls, (std::vector<std::string>{"8.8.8.8", "10.1.2.3"}));
  EXPECT_EQ(f.resolver.CachedNames(), 2u);  // no entry for the header's host
  EXPECT_EQ(f.input.Count(), 0u);
}

TEST(DnsResolverTest, Ipv6RemotesAreLookedUpByTheirTextAndCachedApartFromIpv4) {
  Fixture f;
  f.lookup->names["2001:db8::53"] = "ns6.example";
  auto v6 = [](const std::string& remote) {
    platform::ManualClock clock;
    return MakeConnection(testframes::V6("2001:db8:1::10"), testframes::V6(remote), 1025, 443, clock);
  };
  f.input.Append(v6("2001:db8::53"));
  f.input.Append(v6("2001:0db8:0:0::53"));  // the same address, another spelling
  f.input.Append(v6("::8.8.8.8"));          // an IPv6 address, not the IPv4 host 8.8.8.8
  f.input.Append(Record(Ip(8, 8, 8, 8)));
  f.resolver.RunPass();
  auto out = f.output.TakeAll();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]->HostName, "ns6.example");
  EXPECT_EQ(out[1]->HostName, "ns6.example");
  EXPECT_EQ(out[2]->HostName, "::808:808");
  EXPECT_EQ(out[3]->HostName, "dns.example");
  EXPECT_EQ(f.lookup->calls, (std::vector<std::string>{"2001:db8::53", "::808:808", "8.8.8.8"}));
}

TEST(DnsResolverTest, CachedNameExpiresAfterAnHourAcrossTheTickWrap) {
  Fixture f;
  f.clock.SetTick(0xFFFFFFFFu - 1000);
  f.input.Append(Record(Ip(8, 8, 8, 8)));
  f.resolver.RunPass();
  f.clock.Advance(3599999);  // wrapped, one millisecond short of the hour
  f.input.Append(Record(Ip(8, 8, 8, 8)));
  f.resolver.RunPass();
  EXPECT_EQ(f.lookup->Calls(), 1u);
  f.clock.Advance(1);
  EXPECT_FALSE(f.resolver.FindCachedName(V4(8, 8, 8, 8)));
  f.input.Append(Record(Ip(8, 8, 8, 8)));
  f.resolver.RunPass();
  EXPECT_EQ(f.lookup->Calls(), 2u);
  EXPECT_EQ(f.resolver.CachedNames(), 1u);
  EXPECT_EQ(f.output.Count(), 3u);
}

TEST(DnsResolverTest, QueueStaysOpenWhileALookupRuns) {
  Fixture f(/*threaded=*/true);
  f.input.Append(Record(Ip(8, 8, 8, 8), "named"));
  f.input.Append(Record(Ip(1, 2, 3, 4)));
  f.lookup->WaitEntered(1);
  // The processing cycle can append and the writer can take while DNS is slow.
  f.input.Append(Record(Ip(4, 3, 2, 1)));
  EXPECT_EQ(f.output.TakeAll().size(), 1u);
  f.lookup->Release();
  f.resolver.StopAndDrain();
  auto out = f.output.TakeAll();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->HostName, "1.2.3.4");
  EXPECT_EQ(out[1]->RemoteAddr, V4(4, 3, 2, 1));
}

TEST(DnsResolverTest, CleanStopDoesNotWaitForSlowLookups) {
  Fixture f(/*threaded=*/true);
  f.input.Append(Record(Ip(1, 2, 3, 4)));
  f.lookup->WaitEntered(1);
  f.input.Append(Record(Ip(5, 6, 7, 8)));
  f.input.Append(Record(Ip(8, 8, 8, 8), "named"));
  f.resolver.StopAndDrain(50);
  auto out = f.output.TakeAll();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->HostName, "1.2.3.4");
  EXPECT_EQ(out[1]->HostName, "5.6.7.8");
  EXPECT_EQ(out[2]->HostName, "named");
  EXPECT_EQ(f.lookup->Calls(), 1u);  // nothing looked up after the bound
  EXPECT_EQ(f.resolver.CachedNames(), 0u);
  f.lookup->Release();  // the abandoned lookup ends on its own
}

TEST(DnsResolverTest, FailedLookupIsFatalAndLosesNoRecord) {
  Fixture f;
  f.input.Append(Record(Ip(1, 1, 1, 1)));
  f.input.Append(Record(Ip(6, 6, 6, 6)));
  f.input.Append(Record(Ip(2, 2, 2, 2)));
  EXPECT_THROW(f.resolver.RunPass(), EConvertError);
  EXPECT_EQ(f.output.Count(), 1u);
  EXPECT_EQ(f.input.Count(), 2u);

  // On the thread the error ends the loop through LogFatal with its class name; a
  // clean stop afterwards still hands the record on.
  struct SignallingLogger : TestLogger {
    [[noreturn]] void LogFatal(const std::string& text) override {
      try {
        TestLogger::LogFatal(text);
      } catch (...) {
        fatal.set_value(text);
        throw;
      }
    }
    std::promise<std::string> fatal;
  };
  TConnectionQueue input, output;
  SignallingLogger logger;
  auto fatal = logger.fatal.get_future();
  platform::ManualClock clock;
  input.Append(Record(Ip(6, 6, 6, 6)));
  TDnsResolver resolver(input, output, logger, clock, std::make_shared<FakeLookup>(), true);
  ASSERT_EQ(fatal.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(fatal.get(), "EConvertError Exception: bad address");
  resolver.StopAndDrain(0);
  auto out = output.TakeAll();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->HostName, "6.6.6.6");
}

TEST(SystemHostNameLookupTest, LoopbackHasAName) {
  TSystemHostNameLookup lookup;
  // Whatever the machine calls it, the answer is a name or the dotted text, never empty.
  EXPECT_FALSE(lookup.ResolveHostName("127.0.0.1").empty());
  EXPECT_EQ(lookup.ResolveHostName("not an address"), "not an address");
  // IPv6 goes the same way: a name, or its text when the machine has none for it.
  const std::string v6 = lookup.ResolveHostName("::1");
  EXPECT_FALSE(v6.empty());
  EXPECT_EQ(v6.find(' '), std::string::npos);
}

}  // namespace
