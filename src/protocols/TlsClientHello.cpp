// TLS ClientHello decoding (RFC 8446 4.1.2, RFC 6066 3): from the record or handshake
// header down to the host_name entry of the server_name extension.
#include "protocols/TlsClientHello.h"

#include "protocols/WireReader.h"

namespace {

constexpr uint8_t kContentHandshake = 22;
constexpr uint8_t kHandshakeClientHello = 1;
constexpr uint16_t kExtServerName = 0;
constexpr uint8_t kNameTypeHostName = 0;
constexpr size_t kMaxHostName = 255;

TClientHelloName Result(THelloResult result) { return TClientHelloName{result, {}}; }

bool HostNameAcceptable(std::span<const uint8_t> name) {
  if (name.empty() || name.size() > kMaxHostName) return false;
  for (uint8_t c : name) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

// The server_name extension's body: ServerNameList = opaque entries<1..2^16-1>, each
// a type byte and a 16-bit-length name. Only host_name is defined; entries of other
// types are stepped over by the same layout, which is what every deployed type used.
TClientHelloName ParseServerNameExtension(std::span<const uint8_t> body) {
  TWireReader r(body);
  uint16_t listLength;
  if (!r.U16(listLength) || listLength != r.Left() || listLength == 0) {
    return Result(THelloResult::Malformed);
  }
  // The whole list must fit before its first host_name counts.
  std::span<const uint8_t> hostName;
  bool found = false;
  while (!r.AtEnd()) {
    uint8_t type;
    uint16_t nameLength;
    std::span<const uint8_t> name;
    if (!r.U8(type) || !r.U16(nameLength) || !r.Take(nameLength, name)) {
      return Result(THelloResult::Malformed);
    }
    if (type == kNameTypeHostName && !found) {
      hostName = name;
      found = true;
    }
  }
  if (!found) return Result(THelloResult::NoName);
  if (!HostNameAcceptable(hostName)) return Result(THelloResult::Malformed);
  return TClientHelloName{THelloResult::Name, std::string(hostName.begin(), hostName.end())};
}

// The ClientHello body (after the 4-byte handshake header), exactly as long as the
// header said.
TClientHelloName ParseClientHelloBody(std::span<const uint8_t> body) {
  TWireReader r(body);
  uint8_t sessionIdLength, compressionLength;
  uint16_t cipherSuitesLength;
  if (!r.Skip(2 + 32)) return Result(THelloResult::Malformed);  // legacy_version, random
  if (!r.U8(sessionIdLength) || sessionIdLength > 32 || !r.Skip(sessionIdLength)) {
    return Result(THelloResult::Malformed);
  }
  if (!r.U16(cipherSuitesLength) || cipherSuitesLength < 2 || cipherSuitesLength % 2 != 0 ||
      !r.Skip(cipherSuitesLength)) {
    return Result(THelloResult::Malformed);
  }
  if (!r.U8(compressionLength) || compressionLength < 1 || !r.Skip(compressionLength)) {
    return Result(THelloResult::Malformed);
  }
  // Hellos from before extensions (SSL 3.0 style) end here.
  if (r.AtEnd()) return Result(THelloResult::NoName);
  uint16_t extensionsLength;
  if (!r.U16(extensionsLength) || extensionsLength != r.Left()) return Result(THelloResult::Malformed);

  TClientHelloName found = Result(THelloResult::NoName);
  bool seenServerName = false;
  // Every extension is checked, also after the name, so a hello with a lying length
  // anywhere gives no name.
  while (!r.AtEnd()) {
    uint16_t type, length;
    std::span<const uint8_t> data;
    if (!r.U16(type) || !r.U16(length) || !r.Take(length, data)) return Result(THelloResult::Malformed);
    if (type != kExtServerName) continue;
    if (seenServerName) return Result(THelloResult::Malformed);
    seenServerName = true;
    found = ParseServerNameExtension(data);
    if (found.Result == THelloResult::Malformed) return found;
  }
  return found;
}

}  // namespace

TTlsRecordProbe ProbeTlsRecord(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {TTlsStart::NeedMore, 0};
  if (bytes[0] != kContentHandshake) return {TTlsStart::NotTls, 0};
  if (bytes.size() < 2) return {TTlsStart::NeedMore, 0};
  if (bytes[1] != 3) return {TTlsStart::NotTls, 0};
  if (bytes.size() < kTlsRecordHeader) {
    // The high length byte alone already tells an oversized record.
    if (bytes.size() >= 4 && bytes[3] > (kTlsMaxRecordBody >> 8)) return {TTlsStart::NotTls, 0};
    return {TTlsStart::NeedMore, 0};
  }
  const size_t length = (static_cast<size_t>(bytes[3]) << 8) | bytes[4];
  if (length == 0 || length > kTlsMaxRecordBody) return {TTlsStart::NotTls, 0};
  return {TTlsStart::Handshake, kTlsRecordHeader + length};
}

TClientHelloName ParseClientHelloMessage(std::span<const uint8_t> message) {
  TWireReader r(message);
  uint8_t type;
  uint32_t length;
  if (!r.U8(type) || !r.U24(length)) return Result(THelloResult::Incomplete);
  if (type != kHandshakeClientHello) return Result(THelloResult::NotClientHello);
  std::span<const uint8_t> body;
  if (!r.Take(length, body)) return Result(THelloResult::Incomplete);
  return ParseClientHelloBody(body);
}

TClientHelloName ParseTlsClientHelloRecord(std::span<const uint8_t> record) {
  const TTlsRecordProbe probe = ProbeTlsRecord(record);
  if (probe.Kind == TTlsStart::NeedMore) return Result(THelloResult::Incomplete);
  if (probe.Kind == TTlsStart::NotTls) return Result(THelloResult::NotClientHello);
  if (record.size() < probe.RecordSize) return Result(THelloResult::Incomplete);
  const std::span<const uint8_t> body = record.subspan(kTlsRecordHeader, probe.RecordSize - kTlsRecordHeader);
  if (body[0] != kHandshakeClientHello) return Result(THelloResult::NotClientHello);
  TClientHelloName name = ParseClientHelloMessage(body);
  // Inside a complete record, a message that runs past its end is cut, not pending.
  if (name.Result == THelloResult::Incomplete) return Result(THelloResult::Malformed);
  return name;
}
