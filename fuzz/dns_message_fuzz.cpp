// Fuzz target for the DNS answer reader: the input is a UDP payload from port 53.
//
// Checks, beyond crashes and sanitizer findings: a result's name is the lower-case,
// printable text of at most 253 characters a valid name gives; a failed rcode gives no
// addresses; no address comes twice.
//
// The entry points and the seed runner come from FuzzSeedRunner.
#include <cstdio>
#include <cstdlib>

#include "FuzzSeedRunner.h"
#include "protocols/DnsMessage.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dns_message_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  const auto answer = ParseDnsResponse(std::span<const uint8_t>(data, size));
  if (!answer) return;
  Check(!answer->Name.empty() && answer->Name.size() <= 253, "a name of a refused length");
  Check(answer->Name.front() != '.' && answer->Name.back() != '.', "a name with an empty label");
  for (char c : answer->Name) {
    Check(c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z'), "a name with a refused byte");
  }
  Check(answer->Rcode == 0 || answer->Addresses.empty(), "addresses with a failed rcode");
  for (size_t i = 0; i < answer->Addresses.size(); ++i) {
    Check(answer->Addresses[i].Ttl <= 0x7FFFFFFF, "a TTL with the top bit");
    for (size_t j = 0; j < i; ++j) {
      Check(!(answer->Addresses[i].Address == answer->Addresses[j].Address), "an address twice");
    }
  }
}

std::vector<FuzzBytes> FuzzSeeds() {
  auto hex = [](std::string_view text) {
    FuzzBytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
      out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
  };
  return {
      // www.example.com A 93.184.216.34
      hex("12348180000100010000000003777777076578616d706c6503636f6d0000010001"
          "c00c000100010000012c00045db8d822"),
      // www.example.com CNAME cdn.example.com (compressed), cdn A and AAAA
      hex("12348180000100030000000003777777076578616d706c6503636f6d0000010001"
          "c00c000500010000006400060363646ec010"
          "c02d000100010000003200040a020202"
          "c02d001c000100000032001020010db8000000000000000000000003"),
      // NXDOMAIN
      hex("12348183000100000000000003777777076578616d706c6503636f6d0000010001"),
  };
}
