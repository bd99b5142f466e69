// DHCP client message decoding (RFC 2131 2, RFC 2132 options 12/50/53, RFC 4702
// option 81).
#include "protocols/DhcpMessage.h"

#include "protocols/WireReader.h"

namespace {

constexpr size_t kOptionsStart = 240;  // fixed BOOTP part (236) and the magic cookie
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr uint8_t kBootRequest = 1;
constexpr uint8_t kOptPad = 0;
constexpr uint8_t kOptHostName = 12;
constexpr uint8_t kOptRequestedAddress = 50;
constexpr uint8_t kOptMessageType = 53;
constexpr uint8_t kOptClientFqdn = 81;
constexpr uint8_t kOptEnd = 255;
constexpr uint8_t kFqdnEncoded = 0x04;  // the E flag: the name is in DNS wire format

// Space (0x20) and DEL (0x7F) are excluded, so a name never holds a blank or a control byte.
bool Printable(uint8_t c) { return c >= 0x21 && c <= 0x7E; }

// ASCII name: trailing NULs dropped, then every byte printable.
std::string AsciiName(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  for (uint8_t c : bytes) {
    // One bad byte refuses the whole name, which gives an empty string.
    if (!Printable(c)) return {};
  }
  return std::string(bytes.begin(), bytes.end());
}

// DNS wire format without compression: labels up to a zero byte (a fully qualified
// name) or to the end of the option (a partial name, RFC 4702 2.1).
std::string WireName(std::span<const uint8_t> bytes) {
  std::string name;
  TWireReader r(bytes);
  uint8_t length;
  // Stops at a zero length byte (a full name) or at the end of the bytes (a partial name).
  while (r.U8(length) && length != 0) {
    std::span<const uint8_t> label;
    // The 63 limit also refuses compression pointers, whose length byte is at least 0xC0 (192). A
    // label running past the option refuses the name.
    if (length > 63 || !r.Take(length, label)) return {};
    if (!name.empty()) name += '.';
    for (uint8_t c : label) {
      // Once the labels are joined, a dot inside a label could not be told apart from the
      // separator.
      if (!Printable(c) || c == '.') return {};
      name += static_cast<char>(c);
    }
  }
  return name;
}

std::string FqdnName(std::span<const uint8_t> option) {
  // The flags byte and two rcode bytes come before the name, so fewer than three bytes hold no
  // name.
  if (option.size() < 3) return {};
  const std::span<const uint8_t> name = option.subspan(3);
  return option[0] & kFqdnEncoded ? WireName(name) : AsciiName(name);
}

}  // namespace

std::optional<TDhcpRequest> ParseDhcpRequest(std::span<const uint8_t> message) {
  // The length check comes first, so that the cookie bytes at 236 to 239 exist when they are read.
  if (message.size() < kOptionsStart || message[0] != kBootRequest) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    if (message[236 + i] != kCookie[i]) return std::nullopt;
  }
  TDhcpRequest request;
  const uint8_t htype = message[1], hlen = message[2];
  if (htype == 1 && hlen == 6) {
    std::array<uint8_t, 6> chaddr;
    // chaddr starts at byte 28 of the fixed part.
    for (size_t i = 0; i < 6; ++i) chaddr[i] = message[28 + i];
    request.HardwareAddress = chaddr;
  }

  std::optional<std::span<const uint8_t>> hostName, fqdn, requested, messageType;
  TWireReader r(message.subspan(kOptionsStart));
  uint8_t code;
  while (r.U8(code) && code != kOptEnd) {
    // A pad is a single byte and has no length byte.
    if (code == kOptPad) continue;
    uint8_t length;
    std::span<const uint8_t> data;
    // A missing length byte or data cut short ends the walk; options already seen still count.
    if (!r.U8(length) || !r.Take(length, data)) break;
    // Later instances of an option that was already found are ignored.
    auto keepFirst = [&](std::optional<std::span<const uint8_t>>& slot) {
      if (!slot) slot = data;
    };
    switch (code) {
      case kOptHostName: keepFirst(hostName); break;
      case kOptClientFqdn: keepFirst(fqdn); break;
      case kOptRequestedAddress: keepFirst(requested); break;
      case kOptMessageType: keepFirst(messageType); break;
      default: break;
    }
  }

  // A type of any other length leaves MessageType at 0.
  if (messageType && messageType->size() == 1) request.MessageType = (*messageType)[0];
  auto v4 = [](std::span<const uint8_t> b) {
    // Network byte order: bytes 192, 168, 1, 23 give 0xC0A80117.
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
  };
  if (requested && requested->size() == 4) {
    request.RequestedAddress = TIpAddress::FromV4(v4(*requested));
  } else if (const uint32_t ciaddr = v4(message.subspan(12, 4)); ciaddr != 0) {
    request.RequestedAddress = TIpAddress::FromV4(ciaddr);
  }
  if (hostName) request.HostName = AsciiName(*hostName);
  // Option 81 is read only when option 12 is absent or refused.
  if (request.HostName.empty() && fqdn) request.HostName = FqdnName(*fqdn);
  return request;
}
