// The names the workstations asked DNS for: per workstation and answered address, the
// question name whose A or AAAA answer (through CNAMEs) gave that address. The capture
// thread fills it from the DNS answers it sees; the name resolver reads it when a
// connection has no name of its own, so a connection is named as its user asked for
// the host rather than by the host's reverse entry.
//
// An answer names the connections that start within its TTL (at most one hour) after
// it was seen. The entry stays a while longer, for connections that started in time
// and are still open, and is then dropped. The table is bounded: past its capacity the
// oldest answers go first. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/IpAddress.h"

class TDnsAnswerNames {
 public:
  static constexpr size_t kDefaultCapacity = 65536;
  static constexpr uint32_t kMaxLifeMs = 3600 * 1000;
  // A connection follows its answer by a moment: even a TTL of 0 names the connections
  // of the next few seconds.
  static constexpr uint32_t kMinLifeMs = 10 * 1000;
  // How long an answer is kept after its life, for connections still open.
  static constexpr uint32_t kKeepOpenMs = 3600 * 1000;

  explicit TDnsAnswerNames(size_t capacity = kDefaultCapacity);

  // The workstation was told that name has the address, valid for ttlSeconds; replaces
  // an earlier answer for the same pair. An empty name is ignored.
  void Add(const TIpAddress& workstation, const TIpAddress& address, std::string_view name,
           uint32_t ttlSeconds, uint32_t nowTick);

  // The name for a connection from the workstation to the address that started at
  // startTick: the latest answer's, when the connection started no earlier than one
  // life before the answer and no later than one life after it. Nothing otherwise.
  std::optional<std::string> Find(const TIpAddress& workstation, const TIpAddress& address,
                                  uint32_t startTick, uint32_t nowTick);

  size_t Count() const;

 private:
  struct Key {
    TIpAddress workstation;
    TIpAddress address;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return static_cast<size_t>(AddressHash(k.workstation) * 31 ^ AddressHash(k.address));
    }
  };
  struct Entry {
    std::string name;
    uint32_t inserted;
    uint32_t lifeMs;
  };
  // Callers hold lock_.
  void Purge(uint32_t nowTick);
  void Compact();

  const size_t capacity_;
  mutable std::mutex lock_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  // (key, inserted), oldest first; an item whose entry was replaced since is skipped.
  std::deque<std::pair<Key, uint32_t>> order_;
};
