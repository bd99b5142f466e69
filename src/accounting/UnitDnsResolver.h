// The name resolver: a worker thread between the processing cycle and the database
// writer. It moves retired connections from ResolveQueue to StoreQueue in their order,
// giving each record without a host name the reverse-DNS name of its remote address.
// Names are cached for one hour, so repeated connections to a host cost one lookup.
//
// No lock is held across a lookup: a pass takes the queued records out, resolves them
// and appends them one by one, so the processing cycle and the capture thread never
// wait for DNS.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "accounting/UnitCustomTypes.h"

// Reverse lookup of one address.
class THostNameLookup {
 public:
  virtual ~THostNameLookup() = default;
  // The address's official host name; the address text itself (dotted IPv4 or RFC 5952
  // IPv6, as AddressText writes it) when it has none.
  virtual std::string ResolveHostName(const std::string& dotted) = 0;
  // False for a lookup that always answers at once; the resolver then calls it
  // directly instead of bounding the wait for it.
  virtual bool MayBlock() const { return true; }
};

// The system's resolver (getnameinfo with a name required), for both families.
class TSystemHostNameLookup final : public THostNameLookup {
 public:
  std::string ResolveHostName(const std::string& dotted) override;
};

// No lookups at all: every address is named by its dotted text (replay with /nodns).
class TDottedHostNameLookup final : public THostNameLookup {
 public:
  std::string ResolveHostName(const std::string& dotted) override { return dotted; }
  bool MayBlock() const override { return false; }
};

constexpr uint32_t kNameCacheLifeMs = 3600 * 1000;
constexpr uint32_t kResolverPollMs = 100;
// How long a clean stop may spend on lookups before naming the rest by dotted text.
constexpr uint32_t kResolverDrainBoundMs = 2000;

class TDnsResolver {
 public:
  // Starts polling input every 100 ms unless startThread is false (tests drive passes
  // by hand). The lookup is shared with lookups a stop gave up on, which may still run.
  TDnsResolver(TConnectionQueue& input, TConnectionQueue& output, TEventLogger& logger,
               const platform::Clock& clock, std::shared_ptr<THostNameLookup> lookup,
               bool startThread = true);
  // Ends the thread without draining; a lookup in progress is abandoned.
  ~TDnsResolver();
  TDnsResolver(const TDnsResolver&) = delete;
  TDnsResolver& operator=(const TDnsResolver&) = delete;

  // One pass: every record queued now goes to output in order, named from the record's
  // own host name, the cache, or a lookup (whose result is cached for an hour).
  void RunPass();

  // Clean stop: ends the loop, then hands on everything still queued. Lookups go on
  // for at most boundMs of real time from the call; names still unknown after that
  // are the dotted addresses (not cached). Safe to call more than once.
  void StopAndDrain(uint32_t boundMs = kResolverDrainBoundMs);

  // The cached name of an address, or nothing; removes stale entries it meets.
  std::optional<std::string> FindCachedName(const TIpAddress& address);
  // Caches a name for an address from now on.
  void AddCachedName(const TIpAddress& address, const std::string& name);
  size_t CachedNames() const;
  // Lookups made so far (cache misses that reached the lookup).
  uint64_t LookupCount() const { return lookups_.load(); }

 private:
  void Execute();
  void PurgeStale(uint32_t now);
  // The lookup's answer, or nothing when a stop gave up waiting for it.
  std::optional<std::string> TimedLookup(const std::string& dotted);
  bool GiveUpLookups() const;

  TConnectionQueue& input_;
  TConnectionQueue& output_;
  TEventLogger& logger_;
  const platform::Clock& clock_;
  std::shared_ptr<THostNameLookup> lookup_;

  struct CacheEntry {
    std::string name;
    uint32_t inserted;
  };
  // Touched by one pass at a time (passLock_): the thread's, or a drain's after it.
  std::unordered_map<TIpAddress, CacheEntry, TIpAddressHash> cache_;
  std::deque<std::pair<TIpAddress, uint32_t>> insertOrder_;  // (address, inserted), oldest first
  mutable std::mutex passLock_;

  std::atomic<uint64_t> lookups_{0};
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  bool stop_ = false;                     // under stopLock_
  std::atomic<bool> abandon_{false};      // give up every lookup at once
  std::atomic<bool> draining_{false};
  std::chrono::steady_clock::time_point drainDeadline_;  // set before draining_
  std::thread thread_;
};
