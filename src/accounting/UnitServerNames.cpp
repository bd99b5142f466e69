// Gathering a client's first bytes and reading the server name from them.
#include "accounting/UnitServerNames.h"

#include <memory>

#include "protocols/QuicInitial.h"
#include "protocols/TlsClientHello.h"

namespace {

// Only a Name result changes the record. Clearing Resource drops any HTTP path that an earlier
// reading left behind.
void TakeName(TConnectionRecord& rec, const TClientHelloName& hello) {
  if (hello.Result != THelloResult::Name) return;
  rec.HostName = hello.Name;
  rec.Protocol = 443;
  rec.Resource.reset();
}

}  // namespace

// nwDone makes every later gathering call return at once.
void EndNameWork(TConnectionRecord& rec) {
  rec.FirstBytes.reset();
  rec.NameWork = nwDone;
}

// A SYN takes up one sequence number. Seen only before any data (nwNone), it fixes where the
// payload starts. The test's SYN at isn - 1 gives FirstSeq = isn.
void NoteClientSyn(TConnectionRecord& rec, uint32_t seq) {
  if (rec.NameWork != nwNone) return;
  rec.FirstSeq = seq + 1;
  rec.NameWork = nwStartKnown;
}

void GatherTlsHello(TConnectionRecord& rec, uint32_t seq, std::span<const uint8_t> payload) {
  if (rec.NameWork == nwDone || payload.empty()) return;
  if (rec.NameWork != nwGathering) {
    if (rec.NameWork == nwNone) rec.FirstSeq = seq;
    // Without a SYN (nwNone), the first segment that carries data defines the start, so it always
    // takes this fast path.
    if (seq == rec.FirstSeq) {
      // The common case: the first segment, read in place.
      const TTlsRecordProbe probe = ProbeTlsRecord(payload);
      if (probe.Kind == TTlsStart::NotTls) return EndNameWork(rec);
      if (probe.Kind == TTlsStart::Handshake && payload.size() >= probe.RecordSize) {
        TakeName(rec, ParseTlsClientHelloRecord(payload));
        return EndNameWork(rec);
      }
    } else if (seq - rec.FirstSeq >= TFirstBytes::kMaxBytes) {
      return EndNameWork(rec);  // not the start of anything we would read
    }
    // This is reached when the hello is longer than its first segment, when the probe cannot
    // decide yet, or when a later segment arrives first. The buffer's start stays at FirstSeq.
    rec.FirstBytes = std::make_unique<TFirstBytes>(rec.FirstSeq, /*startFixed=*/true);
    rec.NameWork = nwGathering;
  }
  TFirstBytes& gather = *rec.FirstBytes;
  gather.Add(seq, payload.data(), payload.size());

  const TTlsRecordProbe probe = ProbeTlsRecord(gather.Contiguous());
  if (probe.Kind == TTlsStart::NotTls) return EndNameWork(rec);
  if (probe.Kind == TTlsStart::Handshake) {
    // The record size from the header tells Complete how many contiguous bytes make up the whole
    // hello.
    gather.SetLimit(static_cast<uint32_t>(probe.RecordSize));
    if (gather.Complete()) {
      TakeName(rec, ParseTlsClientHelloRecord(gather.Contiguous()));
      return EndNameWork(rec);
    }
  }
  // The piece count includes repeats, so endless retransmissions cannot keep the buffer alive.
  if (gather.Pieces() >= kTlsMaxPieces) EndNameWork(rec);
}

void TakeQuicInitial(TConnectionRecord& rec, const TQuicInitial& initial) {
  if (rec.NameWork == nwDone) return;
  // A second datagram with Initials is the last one read.
  const bool last = rec.FirstBytes != nullptr;
  // CRYPTO offsets count from 0 for the connection: the start stays put.
  if (!rec.FirstBytes) rec.FirstBytes = std::make_unique<TFirstBytes>(0, /*startFixed=*/true);
  rec.NameWork = nwGathering;
  TFirstBytes& gather = *rec.FirstBytes;
  // CRYPTO data past kQuicCryptoLimit is skipped, and the limit bounds what Contiguous can hold.
  gather.SetLimit(static_cast<uint32_t>(kQuicCryptoLimit));
  for (const TQuicCryptoFragment& f : initial.Crypto) {
    if (f.Offset >= kQuicCryptoLimit) continue;
    gather.Add(static_cast<uint32_t>(f.Offset), f.Data.data(), f.Data.size());
  }
  const TClientHelloName hello = ParseClientHelloMessage(gather.Contiguous());
  // Incomplete keeps gathering until the second datagram. Any other result, a name or a definite
  // failure, ends the attempt at once.
  if (hello.Result != THelloResult::Incomplete || last) {
    TakeName(rec, hello);
    EndNameWork(rec);
  }
}

// When no client Initial is found, NameWork stays as it was, so a later datagram can still start
// the reading.
bool ReadQuicInitial(TConnectionRecord& rec, std::span<const uint8_t> datagram) {
  if (rec.NameWork == nwDone) return false;
  std::optional<TQuicInitial> initial = ParseQuicInitialDatagram(datagram);
  if (!initial) return false;
  TakeQuicInitial(rec, *initial);
  return true;
}
