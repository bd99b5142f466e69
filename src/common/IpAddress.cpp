// Text forms of TIpAddress.
#include "common/IpAddress.h"

#include <arpa/inet.h>

#include "common/UnitMisc.h"

std::string AddressText(const TIpAddress& a) {
  if (a.IsV4()) return IpToText(a.V4());
  // Packs the 16 network-order bytes into eight 16-bit groups, high byte first.
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((a.Bytes[2 * i] << 8) | a.Bytes[2 * i + 1]);
  // Longest run of zero groups (at least two), the first one on a tie.
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict > keeps the first run on a tie: for 2001:db8:0:0:1:0:0:1 the runs at groups 2 and
    // 5 both have length 2, so bestStart stays 2.
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(39);
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // Skips the rest of the run. The next group follows "::" without an extra colon because the
      // colon check below sees the trailing ':'.
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (g[i] >> shift) & 0xF;
      // Leading zero nibbles are skipped, but shift 0 always prints, so a zero group outside the
      // run prints as "0".
      if (nibble || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
  }
  return out;
}

std::optional<TIpAddress> ParseAddressText(std::string_view text) {
  if (text.empty() || text.size() > 45) return std::nullopt;
  // inet_pton needs a NUL-terminated string, which a string_view need not be.
  const std::string s(text);
  uint8_t buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1)
    return TIpAddress::FromV4((static_cast<uint32_t>(buf[0]) << 24) | (buf[1] << 16) | (buf[2] << 8) | buf[3]);
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return TIpAddress::FromV6(buf);
  return std::nullopt;
}
