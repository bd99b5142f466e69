// The name resolver thread, its one-hour name cache and the system's reverse lookup.
#include "accounting/UnitDnsResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "common/Exceptions.h"
#include "common/UnitMisc.h"

std::string TSystemHostNameLookup::ResolveHostName(const std::string& dotted) {
  // Dotted IPv4 text or IPv6 text (ip6.arpa): the reverse entry of either family.
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, dotted.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, dotted.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    return dotted;
  }
  char host[NI_MAXHOST];
  // NI_NAMEREQD: an address without a reverse entry is an error here, not its own text.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return dotted;
  }
  return host;
}

TDnsResolver::TDnsResolver(TConnectionQueue& input, TConnectionQueue& output, TEventLogger& logger,
                           const platform::Clock& clock, std::shared_ptr<THostNameLookup> lookup,
                           bool startThread)
    : input_(input), output_(output), logger_(logger), clock_(clock), lookup_(std::move(lookup)) {
  if (startThread) thread_ = std::thread([this] { Execute(); });
}

TDnsResolver::~TDnsResolver() {
  abandon_ = true;
  {
    std::lock_guard lock(stopLock_);
    stop_ = true;
  }
  stopSignal_.notify_all();
  if (thread_.joinable()) {
    // A fatal error on this very thread may be what destroys us.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void TDnsResolver::Execute() {
  for (;;) {
    try {
      RunPass();
    } catch (const std::exception& e) {
      const std::string text = ExceptionText(e);
      try {
        logger_.LogFatal(text);
      } catch (...) {
        // A test logger reports the fatal error by throwing; the loop ends either way.
      }
      return;
    } catch (...) {
      try {
        logger_.LogFatal("Exception Exception: unknown error in the name resolver");
      } catch (...) {
      }
      return;
    }
    std::unique_lock lock(stopLock_);
    if (stopSignal_.wait_for(lock, std::chrono::milliseconds(kResolverPollMs), [this] { return stop_; })) {
      return;
    }
  }
}

void TDnsResolver::RunPass() {
  std::lock_guard pass(passLock_);
  PurgeStale(clock_.TickCount());
  std::vector<ConnectionPtr> batch = input_.TakeAll();
  for (size_t i = 0; i < batch.size(); ++i) {
    TConnectionRecord& rec = *batch[i];
    try {
      if (!rec.HostName) rec.HostName = FindCachedName(rec.RemoteAddr);
      if (!rec.HostName) {
        const std::string dotted = AddressText(rec.RemoteAddr);
        std::optional<std::string> name;
        try {
          name = TimedLookup(dotted);
        } catch (const std::exception& e) {
          // At a clean stop a failed lookup must not keep records from the database.
          if (!draining_) throw;
          logger_.Log("TDnsResolver.StopAndDrain() " + ExceptionText(e));
        }
        if (name) {
          AddCachedName(rec.RemoteAddr, *name);
          rec.HostName = std::move(*name);
        } else {
          rec.HostName = dotted;  // a stop gave up on the lookup
        }
      }
    } catch (...) {
      // Nothing is lost: the records not yet handed on go back to the queue's front.
      std::vector<ConnectionPtr> rest;
      for (size_t j = i; j < batch.size(); ++j) rest.push_back(std::move(batch[j]));
      input_.PrependAll(std::move(rest));
      throw;
    }
    output_.Append(std::move(batch[i]));
  }
}

void TDnsResolver::StopAndDrain(uint32_t boundMs) {
  if (!draining_) {
    drainDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    draining_ = true;
  }
  {
    std::lock_guard lock(stopLock_);
    stop_ = true;
  }
  stopSignal_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // Whatever arrived after the thread's last pass.
  RunPass();
}

bool TDnsResolver::GiveUpLookups() const {
  return abandon_ || (draining_ && std::chrono::steady_clock::now() >= drainDeadline_);
}

std::optional<std::string> TDnsResolver::TimedLookup(const std::string& dotted) {
  if (!lookup_->MayBlock()) {
    ++lookups_;
    return lookup_->ResolveHostName(dotted);
  }
  if (GiveUpLookups()) return std::nullopt;

  // The lookup runs on its own thread so that a stop need not wait for it; the state it
  // fills is shared, so a lookup given up on can finish after we are gone.
  struct State {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::string name;
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  std::thread worker;
  try {
    worker = std::thread([state, lookup = lookup_, dotted] {
      std::string name;
      std::exception_ptr error;
      try {
        name = lookup->ResolveHostName(dotted);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(state->lock);
      state->name = std::move(name);
      state->error = error;
      state->finished = true;
      state->done.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: look up directly, unbounded.
    ++lookups_;
    return lookup_->ResolveHostName(dotted);
  }
  ++lookups_;
  std::unique_lock lock(state->lock);
  while (!state->finished && !GiveUpLookups()) {
    state->done.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (!state->finished) {
    lock.unlock();
    worker.detach();
    return std::nullopt;
  }
  lock.unlock();
  worker.join();
  if (state->error) std::rethrow_exception(state->error);
  return std::move(state->name);
}

void TDnsResolver::PurgeStale(uint32_t now) {
  while (!insertOrder_.empty() && now - insertOrder_.front().second >= kNameCacheLifeMs) {
    const auto [address, inserted] = insertOrder_.front();
    insertOrder_.pop_front();
    auto it = cache_.find(address);
    if (it != cache_.end() && it->second.inserted == inserted) cache_.erase(it);
  }
}

std::optional<std::string> TDnsResolver::FindCachedName(const TIpAddress& address) {
  const uint32_t now = clock_.TickCount();
  PurgeStale(now);
  auto it = cache_.find(address);
  if (it == cache_.end()) return std::nullopt;
  if (now - it->second.inserted >= kNameCacheLifeMs) {
    cache_.erase(it);
    return std::nullopt;
  }
  return it->second.name;
}

void TDnsResolver::AddCachedName(const TIpAddress& address, const std::string& name) {
  const uint32_t now = clock_.TickCount();
  cache_[address] = CacheEntry{name, now};
  insertOrder_.emplace_back(address, now);
}

size_t TDnsResolver::CachedNames() const {
  std::lock_guard pass(passLock_);
  return cache_.size();
}
