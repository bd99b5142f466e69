// Test support: builds TLS ClientHello messages and records field by field, so tables
// of cases can say which extension sits where and which length lies, instead of
// carrying hex blobs. Each length field's offset is kept for the lying-length cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testhello {

using TBytes = std::vector<uint8_t>;

struct TExtension {
  uint16_t Type;
  TBytes Data;
};

inline void Put16(TBytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
inline void Put24(TBytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 16));
  Put16(out, value & 0xFFFF);
}
inline void Append(TBytes& out, const TBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline TBytes Text(std::string_view text) { return TBytes(text.begin(), text.end()); }

// server_name with one host_name entry.
inline TExtension ServerName(std::string_view name) {
  TBytes entry{0};
  Put16(entry, name.size());
  Append(entry, Text(name));
  TBytes data;
  Put16(data, entry.size());
  Append(data, entry);
  return {0, data};
}
// A GREASE extension (RFC 8701): type 0x?A?A, here empty or with one byte as browsers send.
inline TExtension Grease(uint8_t nibble, size_t size = 0) {
  const uint8_t b = static_cast<uint8_t>((nibble << 4) | 0x0A);
  return {static_cast<uint16_t>((b << 8) | b), TBytes(size, 0)};
}
inline TExtension Padding(size_t size) { return {21, TBytes(size, 0)}; }
inline TExtension SupportedVersions() { return {43, {0x04, 0x0A, 0x0A, 0x03, 0x04}}; }
inline TExtension KeyShare(size_t keySize) {
  TBytes data;
  Put16(data, keySize + 4);
  Put16(data, 0x11EC);  // the hybrid group; its share is what makes hellos span segments
  Put16(data, keySize);
  data.resize(data.size() + keySize, 0x5A);
  return {51, data};
}
// An Encrypted Client Hello outer extension: config id, cipher suite, enc and payload.
inline TExtension EncryptedClientHello(size_t payloadSize) {
  TBytes data{0x00, 0x00, 0x01, 0x00, 0x01, 0x42};
  Put16(data, 32);
  data.resize(data.size() + 32, 0x11);
  Put16(data, payloadSize);
  data.resize(data.size() + payloadSize, 0xEC);
  return {0xFE0D, data};
}

struct THello {
  TBytes Bytes;
  // Where each length field starts and how wide it is, by name.
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> Lengths;
};

// A ClientHello handshake message (type byte first) with the given extensions; with
// withExtensions false, a hello that ends after the compression methods.
inline THello ClientHelloMessage(const std::vector<TExtension>& extensions, bool withExtensions = true) {
  THello h;
  TBytes& b = h.Bytes;
  b.push_back(1);
  h.Lengths.push_back({"handshake", {b.size(), 3}});
  Put24(b, 0);
  Put16(b, 0x0303);
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  h.Lengths.push_back({"session id", {b.size(), 1}});
  b.push_back(32);
  b.resize(b.size() + 32, 0x33);
  h.Lengths.push_back({"cipher suites", {b.size(), 2}});
  Put16(b, 6);
  Append(b, {0x1A, 0x1A, 0x13, 0x01, 0x13, 0x02});
  h.Lengths.push_back({"compression", {b.size(), 1}});
  Append(b, {1, 0});
  if (withExtensions) {
    const size_t blockAt = b.size();
    h.Lengths.push_back({"extensions", {blockAt, 2}});
    Put16(b, 0);
    for (const TExtension& e : extensions) {
      Put16(b, e.Type);
      h.Lengths.push_back({"extension " + std::to_string(e.Type), {b.size(), 2}});
      Put16(b, e.Data.size());
      if (e.Type == 0) {
        h.Lengths.push_back({"server name list", {b.size(), 2}});
        h.Lengths.push_back({"host name", {b.size() + 3, 2}});
      }
      Append(b, e.Data);
    }
    const size_t block = b.size() - blockAt - 2;
    b[blockAt] = static_cast<uint8_t>(block >> 8);
    b[blockAt + 1] = static_cast<uint8_t>(block);
  }
  const size_t body = b.size() - 4;
  b[1] = static_cast<uint8_t>(body >> 16);
  b[2] = static_cast<uint8_t>(body >> 8);
  b[3] = static_cast<uint8_t>(body);
  return h;
}

// The message inside one handshake record (offsets move by the 5-byte header).
inline THello Record(const THello& message) {
  THello r;
  Append(r.Bytes, {22, 3, 1});
  Put16(r.Bytes, message.Bytes.size());
  Append(r.Bytes, message.Bytes);
  r.Lengths.push_back({"record", {3, 2}});
  for (const auto& [name, at] : message.Lengths) r.Lengths.push_back({name, {at.first + 5, at.second}});
  return r;
}

inline TBytes FromHex(std::string_view hex) {
  TBytes out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '\n') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    i += 2;
  }
  return out;
}

}  // namespace testhello
