// Reading the server name a TLS client asks for, from the first bytes it sends: the
// handshake record that opens a TCP connection, or the bare ClientHello message that
// QUIC carries in its CRYPTO frames. Pure functions over a byte span: no state, no
// allocation beyond the name returned, never a read past the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The largest record body TLS allows (2^14), and so the most a caller ever has to
// gather before parsing.
constexpr size_t kTlsMaxRecordBody = 16384;
constexpr size_t kTlsRecordHeader = 5;

enum class TTlsStart {
  NeedMore,   // too few bytes to tell yet (fewer than the 5-byte record header)
  NotTls,     // not a TLS handshake record: the connection carries something else
  Handshake,  // a handshake record; RecordSize says how many bytes it needs
};

struct TTlsRecordProbe {
  TTlsStart Kind = TTlsStart::NeedMore;
  size_t RecordSize = 0;  // header + body, only for Handshake
};

// Whether the first client bytes of a connection begin a TLS handshake record: content
// type 22, major version 3, a body length from 1 to 16384. Looks at the first 5 bytes
// at most; a prefix that still could be such a header (fewer than 5 bytes, each byte
// so far fitting) is NeedMore.
TTlsRecordProbe ProbeTlsRecord(std::span<const uint8_t> bytes);

enum class THelloResult {
  Name,            // a well-formed ClientHello with a usable server name
  NoName,          // a well-formed ClientHello without a host_name entry
  Incomplete,      // the bytes end before the record (or message) its header announces
  Malformed,       // a length that does not fit, or a server name that is refused
  NotClientHello,  // a well-formed record or message of another kind
};

struct TClientHelloName {
  THelloResult Result = THelloResult::Malformed;
  std::string Name;  // set only with Name
};

// Parses the first TLS record of a connection (from its 5-byte header on) when it
// holds a ClientHello, and returns its server name (extension 0, the first host_name
// entry), as sent. Bytes after the record are ignored. The whole ClientHello must sit
// in this one record: a hello continued in a second record is Malformed (real clients
// send far smaller hellos than the 16 KiB a record holds).
//
// Every length (record, handshake, session id, cipher suites, compression methods,
// extensions block, each extension, server name list, name) must fit inside the one
// around it; the extensions block must fill the hello exactly, and each extension its
// block. The extension may come anywhere, after GREASE values and padding; a second
// server_name extension is Malformed. With Encrypted Client Hello this is the outer,
// visible name. A name is refused (Malformed) when it is empty, longer than 255 bytes
// or holds a byte outside printable ASCII without space (0x21..0x7E).
TClientHelloName ParseTlsClientHelloRecord(std::span<const uint8_t> record);

// The same for a bare handshake message, starting at its type byte (as QUIC carries
// it); bytes after the message are ignored.
TClientHelloName ParseClientHelloMessage(std::span<const uint8_t> message);
