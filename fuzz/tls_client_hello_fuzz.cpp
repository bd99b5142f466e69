// Fuzz target for the ClientHello server-name reader: the input is a connection's first
// client bytes, read as a record and, from its fifth byte on, as a bare handshake
// message.
//
// Checks, beyond crashes and sanitizer findings: a name is only ever given for a
// complete record, and it is 1..255 printable bytes; the probe's size agrees with the
// record parser; the bare message inside a complete record reads the same.
//
// The entry points and the seed runner come from FuzzSeedRunner.
#include <cstdio>
#include <cstdlib>

#include "FuzzSeedRunner.h"
#include "protocols/TestHello.h"
#include "protocols/TlsClientHello.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "tls_client_hello_fuzz: %s\n", what);
    std::abort();
  }
}

void CheckName(const TClientHelloName& got) {
  if (got.Result != THelloResult::Name) {
    Check(got.Name.empty(), "a name without the Name result");
    return;
  }
  Check(!got.Name.empty() && got.Name.size() <= 255, "a name of a refused length");
  for (char c : got.Name) Check(c > 0x20 && c < 0x7F, "a name with a refused byte");
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const TTlsRecordProbe probe = ProbeTlsRecord(bytes);
  const TClientHelloName record = ParseTlsClientHelloRecord(bytes);
  CheckName(record);
  if (probe.Kind == TTlsStart::Handshake) {
    Check(probe.RecordSize > kTlsRecordHeader && probe.RecordSize <= kTlsRecordHeader + kTlsMaxRecordBody,
          "a record size out of range");
    Check((record.Result == THelloResult::Incomplete) == (size < probe.RecordSize),
          "Incomplete disagrees with the probe's size");
  } else {
    Check(record.Result == THelloResult::Incomplete || record.Result == THelloResult::NotClientHello,
          "a result for bytes the probe did not take");
  }
  if (size > kTlsRecordHeader) {
    const TClientHelloName message = ParseClientHelloMessage(bytes.subspan(kTlsRecordHeader));
    CheckName(message);
    if (probe.Kind == TTlsStart::Handshake && size == probe.RecordSize &&
        message.Result != THelloResult::Incomplete) {
      Check(message.Result == record.Result && message.Name == record.Name,
            "the bare message reads differently from its record");
    }
  }
}

std::vector<FuzzBytes> FuzzSeeds() {
  using namespace testhello;
  return {
      Record(ClientHelloMessage({ServerName("example.com")})).Bytes,
      Record(ClientHelloMessage({Grease(0), SupportedVersions(), KeyShare(40), Padding(30),
                                 ServerName("last.example")})).Bytes,
      Record(ClientHelloMessage({Grease(2), ServerName("public.example"), EncryptedClientHello(60)})).Bytes,
      Record(ClientHelloMessage({SupportedVersions()})).Bytes,
      Record(ClientHelloMessage({}, false)).Bytes,
      FuzzSeedText("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"),
  };
}
