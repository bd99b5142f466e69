// Interface features through the ethtool ioctl (ETHTOOL_GSSET_INFO, GSTRINGS,
// GFEATURES, SFEATURES), which names every feature by a string, so hardware GRO and
// every TSO variant are reached the same way on any kernel that has them.
#include "platform/Offloads.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/Exceptions.h"

namespace platform {

namespace {

// Owns a UDP socket that serves only as a handle for the interface ioctls and closes it on
// destruction; fd_ stays negative when socket() failed, which Ioctl and InterfaceMtu check before
// each use.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::string& interfaceName, const char* what) {
  throw EOSError("Cannot " + std::string(what) + " of interface " + interfaceName + ": " + std::strerror(errno));
}

// ifreq{} starts zeroed, so copying at most sizeof ifr_name - 1 characters leaves the name
// NUL-terminated; a longer name is refused with ENAMETOOLONG instead of being cut to another
// interface's name.
void Ioctl(const Socket& s, const std::string& interfaceName, void* data, const char* what) {
  if (s.fd() < 0) Fail(interfaceName, what);
  ifreq ifr{};
  if (interfaceName.size() >= sizeof ifr.ifr_name) {
    errno = ENAMETOOLONG;
    Fail(interfaceName, what);
  }
  std::memcpy(ifr.ifr_name, interfaceName.c_str(), interfaceName.size());
  ifr.ifr_data = static_cast<char*>(data);
  // SFEATURES answers a positive value when a feature could not be set as asked; what
  // took effect is read back by the caller.
  if (::ioctl(s.fd(), SIOCETHTOOL, &ifr) < 0) Fail(interfaceName, what);
}

// The kernel's feature names, by bit number.
std::vector<std::string> FeatureNames(const Socket& s, const std::string& interfaceName) {
  // The answer's one count follows the header.
  std::vector<uint8_t> info(sizeof(ethtool_sset_info) + sizeof(uint32_t));
  // The first round trip asks only for the size of the feature string set; the second, GSTRINGS,
  // needs that count to size its buffer.
  auto* sset = reinterpret_cast<ethtool_sset_info*>(info.data());
  sset->cmd = ETHTOOL_GSSET_INFO;
  sset->sset_mask = 1ull << ETH_SS_FEATURES;
  Ioctl(s, interfaceName, sset, "read the feature list");
  uint32_t count = 0;
  // When the kernel does not know the set it clears its bit in sset_mask, count stays 0, GSTRINGS
  // is asked for no strings, and the list comes back empty.
  if (sset->sset_mask) std::memcpy(&count, info.data() + sizeof(ethtool_sset_info), sizeof count);
  // Each name sits in a fixed ETH_GSTRING_LEN slot that need not hold a terminating zero, hence
  // strnlen below; the index of a name is its feature bit number.
  std::vector<uint8_t> buffer(sizeof(ethtool_gstrings) + size_t{count} * ETH_GSTRING_LEN);
  auto* strings = reinterpret_cast<ethtool_gstrings*>(buffer.data());
  strings->cmd = ETHTOOL_GSTRINGS;
  strings->string_set = ETH_SS_FEATURES;
  strings->len = count;
  Ioctl(s, interfaceName, strings, "read the feature names");
  std::vector<std::string> names;
  for (uint32_t i = 0; i < strings->len; ++i) {
    const char* name = reinterpret_cast<const char*>(strings->data) + size_t{i} * ETH_GSTRING_LEN;
    names.emplace_back(name, strnlen(name, ETH_GSTRING_LEN));
  }
  return names;
}

// Owns the variable-length GFEATURES answer; get() points into buffer, so the pointer is only good
// until buffer is resized.
struct Features {
  std::vector<uint8_t> buffer;
  ethtool_gfeatures* get() { return reinterpret_cast<ethtool_gfeatures*>(buffer.data()); }
};

Features ReadFeatures(const Socket& s, const std::string& interfaceName, size_t count) {
  // One block per 32 features, rounded up: 65 features give (65 + 31) / 32 = 3 blocks.
  const uint32_t blocks = static_cast<uint32_t>((count + 31) / 32);
  Features f;
  f.buffer.resize(sizeof(ethtool_gfeatures) + blocks * sizeof(ethtool_get_features_block));
  f.get()->cmd = ETHTOOL_GFEATURES;
  f.get()->size = blocks;
  Ioctl(s, interfaceName, f.get(), "read the features");
  return f;
}

// The caller picks the block with bit / 32; here only bit % 32 selects within it, so bit 37 is bit
// 5 of block 1.
bool Bit(const uint32_t& word, size_t bit) { return (word >> (bit % 32)) & 1u; }

}  // namespace

// A function-local static, built once on first call.
const std::vector<std::string>& MergingOffloadNames() {
  static const std::vector<std::string> names = {
      "rx-gro",
      "rx-lro",
      "rx-gro-hw",
      "rx-gro-list",
      "rx-udp-gro-forwarding",
      "tx-generic-segmentation",
      "tx-tcp-segmentation",
      "tx-tcp-ecn-segmentation",
      "tx-tcp-mangleid-segmentation",
      "tx-tcp6-segmentation",
      "tx-udp-segmentation",
  };
  return names;
}

std::vector<std::string> MergingOffloadsOn(const std::string& interfaceName) {
  Socket s;
  const std::vector<std::string> names = FeatureNames(s, interfaceName);
  Features f = ReadFeatures(s, interfaceName, names.size());
  std::vector<std::string> on;
  // Also stops at the block count in size as it stands after the call, so no block beyond the
  // answer is read.
  for (size_t i = 0; i < names.size() && i / 32 < f.get()->size; ++i) {
    const auto& wanted = MergingOffloadNames();
    if (std::find(wanted.begin(), wanted.end(), names[i]) == wanted.end()) continue;
    // active holds what is in effect now, not what was last requested.
    if (Bit(f.get()->features[i / 32].active, i)) on.push_back(names[i]);
  }
  return on;
}

// valid marks the bits to change and requested carries their new value, left 0 to switch off; a
// wanted name the kernel does not list never matches and is skipped.
void SetOffloads(const std::string& interfaceName, const std::vector<std::string>& wanted, bool on) {
  Socket s;
  const std::vector<std::string> names = FeatureNames(s, interfaceName);
  const uint32_t blocks = static_cast<uint32_t>((names.size() + 31) / 32);
  std::vector<uint8_t> buffer(sizeof(ethtool_sfeatures) + blocks * sizeof(ethtool_set_features_block));
  auto* set = reinterpret_cast<ethtool_sfeatures*>(buffer.data());
  set->cmd = ETHTOOL_SFEATURES;
  set->size = blocks;
  bool any = false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (std::find(wanted.begin(), wanted.end(), names[i]) == wanted.end()) continue;
    // A feature at index 40 lands in block 1, bit 8.
    set->features[i / 32].valid |= 1u << (i % 32);
    if (on) set->features[i / 32].requested |= 1u << (i % 32);
    any = true;
  }
  // With no known name there is nothing to ask, so no ioctl is made and no error can come from it.
  if (any) Ioctl(s, interfaceName, set, on ? "switch on offloads" : "switch off offloads");
}

// Every failure, including a zero or negative MTU, gives 0 rather than an exception.
unsigned InterfaceMtu(const std::string& interfaceName) {
  Socket s;
  ifreq ifr{};
  if (s.fd() < 0 || interfaceName.size() >= sizeof ifr.ifr_name) return 0;
  std::memcpy(ifr.ifr_name, interfaceName.c_str(), interfaceName.size());
  if (::ioctl(s.fd(), SIOCGIFMTU, &ifr) != 0 || ifr.ifr_mtu <= 0) return 0;
  return static_cast<unsigned>(ifr.ifr_mtu);
}

// One System per process; its methods call the free functions with platform:: because inside the
// class the bare names would find the overriding members themselves and recurse.
OffloadControl& SystemOffloads() {
  class System final : public OffloadControl {
   public:
    std::vector<std::string> MergingOffloadsOn(const std::string& name) override {
      return platform::MergingOffloadsOn(name);
    }
    void SetOffloads(const std::string& name, const std::vector<std::string>& names, bool on) override {
      platform::SetOffloads(name, names, on);
    }
    unsigned InterfaceMtu(const std::string& name) override { return platform::InterfaceMtu(name); }
  };
  static System system;
  return system;
}

}  // namespace platform
