// DNS response decoding (RFC 1035 4.1, 3.1 name compression; RFC 3596 AAAA): the
// question's name and the addresses its answer section leads to.
#include "protocols/DnsMessage.h"

#include <algorithm>

#include "protocols/WireReader.h"

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kClassIn = 1;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxWireName = 255;
constexpr int kMaxPointers = 64;

struct TName {
  std::string Text;  // lower case, labels joined by dots
  bool Clean = true;  // every byte printable without space, no dot inside a label
};

// Reads the name starting at pos. On success end is where the name ends in place
// (after its first pointer, if any), which the caller continues from.
bool ReadName(std::span<const uint8_t> msg, size_t pos, TName& name, size_t& end) {
  name = TName{};
  size_t wire = 1;  // the closing zero byte
  int pointers = 0;
  bool jumped = false;
  size_t segmentStart = pos;
  while (true) {
    if (pos >= msg.size()) return false;
    const uint8_t length = msg[pos];
    if ((length & 0xC0) == 0xC0) {
      if (pos + 1 >= msg.size()) return false;
      const size_t target = static_cast<size_t>(length & 0x3F) << 8 | msg[pos + 1];
      // Only backwards, before the start of the piece that led here: each jump lands
      // before the last, so no loop can form.
      if (target >= segmentStart || ++pointers > kMaxPointers) return false;
      if (!jumped) end = pos + 2;
      jumped = true;
      pos = segmentStart = target;
      continue;
    }
    if (length & 0xC0) return false;  // the extended label types never took hold
    if (length == 0) {
      if (!jumped) end = pos + 1;
      return true;
    }
    wire += 1 + length;
    if (wire > kMaxWireName || pos + 1 + length > msg.size()) return false;
    if (!name.Text.empty()) name.Text += '.';
    for (size_t i = pos + 1; i <= pos + length; ++i) {
      char c = static_cast<char>(msg[i]);
      if (msg[i] < 0x21 || msg[i] > 0x7E || c == '.') name.Clean = false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name.Text += c;
    }
    pos += 1 + length;
  }
}

struct TRecord {
  TName Owner;
  uint16_t Type;
  uint32_t Ttl;
  std::span<const uint8_t> Data;
  TName Target;  // CNAME only
};

uint32_t ReadTtl(uint32_t raw) { return raw & 0x80000000u ? 0 : raw; }

}  // namespace

std::optional<TDnsAnswer> ParseDnsResponse(std::span<const uint8_t> message) {
  if (message.size() < kHeaderSize) return std::nullopt;
  TWireReader header(message);
  uint16_t id, flags, qdcount, ancount;
  header.U16(id);
  header.U16(flags);
  header.U16(qdcount);
  header.U16(ancount);
  const bool isResponse = flags & 0x8000;
  const int opcode = (flags >> 11) & 0xF;
  if (!isResponse || opcode != 0 || qdcount == 0) return std::nullopt;

  TDnsAnswer answer;
  answer.Rcode = static_cast<uint8_t>(flags & 0xF);
  size_t pos = kHeaderSize;
  for (uint16_t q = 0; q < qdcount; ++q) {
    TName name;
    size_t end;
    if (!ReadName(message, pos, name, end) || end + 4 > message.size()) {
      if (q == 0) return std::nullopt;
      return answer;  // the question we need was read; the answers cannot be found
    }
    if (q == 0) {
      if (!name.Clean || name.Text.empty()) return std::nullopt;
      answer.Name = name.Text;
    }
    pos = end + 4;  // QTYPE, QCLASS
  }
  if (answer.Rcode != 0) return answer;

  // Read the answer section; the count is only trusted as far as the bytes go.
  std::vector<TRecord> records;
  for (uint16_t a = 0; a < ancount; ++a) {
    TRecord r;
    size_t end;
    if (!ReadName(message, pos, r.Owner, end)) break;
    TWireReader fields(message.subspan(end));
    uint16_t type, klass, rdlength;
    uint32_t ttl;
    if (!fields.U16(type) || !fields.U16(klass) || !fields.U32(ttl) || !fields.U16(rdlength) ||
        !fields.Take(rdlength, r.Data)) {
      break;
    }
    pos = end + 10 + rdlength;
    if (klass != kClassIn || !r.Owner.Clean) continue;
    r.Type = type;
    r.Ttl = ReadTtl(ttl);
    if (type == kTypeCname) {
      size_t targetEnd;
      const size_t rdataAt = end + 10;
      // The target's in-place part must stay inside the record's data.
      if (!ReadName(message.first(rdataAt + rdlength), rdataAt, r.Target, targetEnd) || !r.Target.Clean) continue;
      records.push_back(std::move(r));
    } else if ((type == kTypeA && rdlength == 4) || (type == kTypeAaaa && rdlength == 16)) {
      records.push_back(std::move(r));
    }
  }

  // The names reached from the question, each with the smallest TTL on its way.
  std::vector<std::pair<std::string, uint32_t>> chain{{answer.Name, UINT32_MAX}};
  while (chain.size() <= kDnsMaxCnameChain) {
    const std::string current = chain.back().first;
    const uint32_t bound = chain.back().second;
    const auto cname = std::find_if(records.begin(), records.end(), [&](const TRecord& r) {
      return r.Type == kTypeCname && r.Owner.Text == current;
    });
    if (cname == records.end()) break;
    const bool seen = std::any_of(chain.begin(), chain.end(),
                                  [&](const auto& link) { return link.first == cname->Target.Text; });
    if (seen) break;
    chain.push_back({cname->Target.Text, std::min(bound, cname->Ttl)});
  }

  for (const TRecord& r : records) {
    if (r.Type == kTypeCname) continue;
    const auto link = std::find_if(chain.begin(), chain.end(), [&](const auto& l) { return l.first == r.Owner.Text; });
    if (link == chain.end()) continue;
    const TIpAddress address = r.Type == kTypeA
                                   ? TIpAddress::FromV4(static_cast<uint32_t>(r.Data[0]) << 24 |
                                                        static_cast<uint32_t>(r.Data[1]) << 16 |
                                                        static_cast<uint32_t>(r.Data[2]) << 8 | r.Data[3])
                                   : TIpAddress::FromV6(r.Data.data());
    const bool known = std::any_of(answer.Addresses.begin(), answer.Addresses.end(),
                                   [&](const TDnsAddress& d) { return d.Address == address; });
    if (!known) answer.Addresses.push_back({address, std::min(link->second, r.Ttl)});
  }
  return answer;
}
