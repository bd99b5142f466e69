// The capture handler's work on one IPv4 or IPv6 packet, apart from the capture
// component so that tests, the fuzzer and benchmarks can drive it with frames from
// memory: subnet boundary filtering, the traffic record of the local host's hour, and
// for TCP the connection record with its state, bytes and HTTP request details.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/UnitCustomTypes.h"
#include "accounting/UnitLists.h"

struct TNameSources;
#include "accounting/UnitWorkstationMacs.h"

// An IPv6 prefix: the first Length bits of Prefix.
struct TIpv6Prefix {
  TIpAddress Prefix;
  uint8_t Length = 0;  // 0..128
  friend bool operator==(const TIpv6Prefix&, const TIpv6Prefix&) = default;
};
// "2001:db8:1::/48"-style text: the prefix's address bits beyond its length are zero.
std::string PrefixText(const TIpv6Prefix& prefix);
// The reverse, for "address/length" text with an IPv6 address and a length of 1 to 128
// (bits beyond the length are cleared); nothing for anything else.
std::optional<TIpv6Prefix> ParsePrefixText(std::string_view text);

class TPacketAccounting {
 public:
  TPacketAccounting(TConnectionList& connectionList, TTrafficList& trafficList,
                    const platform::Clock& clock);

  // The monitored subnet. A host is local when (address AND mask) equals net. May be
  // changed while packets are handled (a reload); a packet sees both values of one call.
  void SetLocalNet(uint32_t localNet, uint32_t localMask);
  uint32_t LocalNet() const { return static_cast<uint32_t>(localNetMask_.load(std::memory_order_relaxed) >> 32); }
  uint32_t LocalMask() const { return static_cast<uint32_t>(localNetMask_.load(std::memory_order_relaxed)); }

  // The monitored network's IPv6 prefixes. An IPv6 address is local when it lies in one
  // of them; with none, IPv6 packets count nowhere and IPv4 frames teach no Ethernet
  // addresses. May be changed while packets are handled (a reload); the capture thread
  // takes the new list at its next packet.
  void SetLocalPrefixes6(std::vector<TIpv6Prefix> prefixes);
  std::vector<TIpv6Prefix> LocalPrefixes6() const;
  // IPv6 accounting on (the default) or off. Off gives the IPv4-only handler exactly, as
  // with no prefixes: CaptureIPv6 ignores every packet (no counts, no DNS answers) and
  // IPv4 frames teach no Ethernet addresses. Any thread; the capture thread follows at
  // its next packet.
  void SetIpv6Accounting(bool on);
  bool Ipv6Accounting() const;

  // wireLength when the frame's length on the wire is not known (frames from memory).
  static constexpr uint32_t kWireUnknown = 0xFFFFFFFF;

  // Accounts one IPv4 packet; ipHeader points at capturedLength readable bytes, and the
  // frame brought wireLength bytes from there on (its length on the wire less the link
  // header).
  //
  // Nothing is read at or past ipHeader + capturedLength, nor past the IPv4 total length
  // (bytes behind it are link padding, not payload). The bytes counted are the smaller
  // of the IPv4 total length and wireLength: the packet's size on the wire, even when
  // the capture holds less, but never more than the frame (a header claiming 65,535
  // bytes in a 60-byte frame counts 46). A
  // packet shorter than the 20-byte IPv4 header is ignored. Counted in the traffic
  // record but never given a connection: a non-first fragment (no TCP header in it), a
  // header length below 5 words, and a TCP header whose ports and flags were not
  // captured. A TCP data offset below 5 words or past the captured bytes leaves the
  // payload empty; the HTTP request is read only from the captured part of the payload.
  //
  // With ethernetHeader (the frame's start, Ethernet addresses in its first 12 bytes) and
  // IPv6 prefixes set, a counted packet also teaches the local host's Ethernet address
  // (source when it sends, destination when it receives) for CaptureIPv6.
  void CaptureIP(const uint8_t* ipHeader, uint32_t capturedLength, uint32_t wireLength = kWireUnknown,
                 const uint8_t* ethernetHeader = nullptr);

  // Accounts one IPv6 packet, with the same rules as CaptureIP where they apply:
  //
  // A packet counts when exactly one of its addresses lies in the local prefixes and
  // neither is link-local (fe80::/10), multicast (ff00::/8), unspecified, loopback or
  // IPv4-mapped. The bytes counted are 40 + the payload length (never more than
  // wireLength); TCP and UDP go to their counters, ICMPv6 to the ICMP counters, and the
  // upper protocol is found behind the extension headers (ParseIpv6Packet). A
  // non-first fragment counts under the protocol its fragment header names and touches
  // no connection. TCP gets connection records as over IPv4 (state machine, HTTP
  // requests).
  //
  // The workstation counted: with ethernetHeader, the IPv4 host last seen with the
  // local side's Ethernet address (see CaptureIP), else the local IPv6 address itself.
  void CaptureIPv6(const uint8_t* ipHeader, uint32_t capturedLength, uint32_t wireLength = kWireUnknown,
                   const uint8_t* ethernetHeader = nullptr);

  // A hint for a packet a few frames ahead of the one about to be handled (the capture
  // loop shows it frame i + kLookAheadFrames just before handing over frame i): starts
  // loading the index entries its CaptureIP will look up (traffic record, connection),
  // and a few packets later CaptureIP starts loading the connection record the entry
  // points to, so that with many open connections the cache misses of several packets
  // overlap instead of queueing. Changes no result and reads no more than CaptureIP
  // would. Only for the thread that calls CaptureIP.
  static constexpr int kLookAheadFrames = 8;
  void Prefetch(const uint8_t* ipHeader, uint32_t capturedLength);
  // The hints (here and inside CaptureIP) are given only from this many open
  // connections on: fewer records stay in the processor's caches, the lookups do not
  // wait, and the hints would only cost time. Tests set 0 to have every packet hinted.
  static constexpr size_t kHintsFromConnections = 8192;
  void SetHintsFrom(size_t connections) { hintsFrom_ = connections; }

  // With hold set, CaptureIP takes the TrafficList and ConnectionList locks at the first
  // packet it counts and keeps them until ReleaseLists, which the same thread calls after
  // each receive (two lock round trips fewer per packet; other threads wait at most for
  // one receive's frames). Without it (the default) each packet takes and drops them.
  void SetHoldLists(bool hold) { holdLists_ = hold; }
  // Lets go of the locks CaptureIP holds; nothing when it holds none. Only on the thread
  // that calls CaptureIP.
  void ReleaseLists();

  // With an MTU, a packet larger than it is counted as the wire segments an offload
  // merged it from (see UnitWireSegments.h); 0 (the default) counts every packet as it
  // is. Any thread.
  void SetSegmentMtu(uint32_t mtu) { segmentMtu_.store(mtu, std::memory_order_relaxed); }
  // How many packets were counted as merged ones so far.
  uint64_t MergedPackets() const { return mergedPackets_.load(std::memory_order_relaxed); }

  // Names (null, the default, reads no names; may be set while packets come). With the
  // sources' switches on: the server name of an outgoing TCP connection's TLS hello
  // (any port; read from the client's first segments only), the DNS answers a local
  // host receives (UDP from port 53, either family) into the asked names, and the DHCP
  // requests a local or unconfigured host sends (UDP 68 -> 67) into the workstation
  // names. DNS answers and DHCP requests are read also where they are not counted
  // (inside the subnet, to broadcast). With the TLS switch on, a local client's UDP
  // flow to remote port 443 that opens with a QUIC Initial becomes a connection record
  // (transport 17, state csFlow) named by the hello in its first one or two Initials;
  // its datagrams both ways count on it. Other UDP makes no records.
  void SetNameSources(TNameSources* names) { names_.store(names, std::memory_order_release); }

 private:
  // wire, the bytes a merged packet of len bytes stood for; counts it when they differ.
  uint32_t CountMerged(uint32_t wire, uint32_t len);
  std::atomic<uint32_t> segmentMtu_{0};
  std::atomic<uint64_t> mergedPackets_{0};

  TConnectionList& connectionList_;
  TTrafficList& trafficList_;
  const platform::Clock& clock_;
  struct TCounted;
  struct TSegment;
  // With holdLists_: takes whichever of the two list locks this thread does not hold yet.
  void HoldLists();
  // Under the connection list's lock: whether hints pay at the list's size, and the
  // record hint for a packet a few frames on (see Prefetch).
  void HintAhead();
  // A record for a TCP packet that found none: created by the local side (srcLocal) or
  // the remote one, counted for workstation.
  TConnectionRecord* NewTcpConnection(const TIpAddress& localAddr, const TIpAddress& remoteAddr, uint16_t localPort,
                                      uint16_t remotePort, bool srcLocal, const TIpAddress& workstation);
  // The connection's part of a TCP packet, in both families: state, HTTP request, TLS
  // server name, bytes, last tick. Under the connection list's lock.
  void TrackTcp(TConnectionRecord* rec, const TSegment& s);
  // A client segment of an outgoing connection whose server name is still to come (its
  // TCP header with tcpAvail readable bytes). Scalars, not the segment: TrackTcp's
  // segment then stays in registers.
  void ReadServerName(TConnectionRecord& rec, const uint8_t* tcp, uint32_t tcpAvail);
  // A counted UDP datagram to or from remote port 443 (QUIC, see SetNameSources).
  void QuicPacket(const TCounted& c);
  // DNS answers and DHCP requests in an IPv4 packet (any packet; checks its own bounds).
  void ReadUdpNames(TNameSources& names, const uint8_t* ip, uint32_t capturedLength, uint64_t netMask);
  // Takes a new prefix list from SetLocalPrefixes6, on the capture thread.
  void RefreshPrefixes();
  bool IsLocal6(const TIpAddress& address) const;

  std::atomic<uint64_t> localNetMask_{0};  // net in the high half, mask in the low half
  // The IPv6 prefixes: set under prefixLock_, copied by the capture thread when the
  // version changes.
  mutable std::mutex prefixLock_;
  std::vector<TIpv6Prefix> prefixes_;
  std::atomic<uint64_t> prefixVersion_{0};
  bool ipv6On_ = true;  // under prefixLock_
  // Prefixes set and IPv6 accounting on: the one flag the packet paths read.
  std::atomic<bool> hasPrefixes_{false};
  std::vector<TIpv6Prefix> threadPrefixes_;  // the capture thread's copy
  uint64_t threadPrefixVersion_ = 0;
  TWorkstationMacs macs_;  // only the capture thread
  std::atomic<TNameSources*> names_{nullptr};
  // The hour of the last packet handled: Prefetch guesses the next packet's with it
  // rather than reading the clock again (a wrong guess costs only the hint).
  TTrafficHour lastHour_;
  TTrafficHourCache hourCache_;  // only CaptureIP's thread uses it
  bool holdLists_ = false;
  std::unique_lock<std::recursive_mutex> trafficHeld_;
  std::unique_lock<std::recursive_mutex> connectionsHeld_;
  // Connection keys that Prefetch saw, oldest first from pendingNext_; CaptureIP takes
  // the oldest under the list's lock (the only safe time to read the index entry) and
  // starts loading its record. 0: nothing pending.
  static constexpr unsigned kRecordLag = 4;
  size_t hintsFrom_ = kHintsFromConnections;
  bool hints_ = false;  // CaptureIP decides under the list's lock
  uint64_t pendingKeys_[kRecordLag] = {};
  unsigned pendingNext_ = 0;
};
