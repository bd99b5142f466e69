// Gathering a client's first bytes and reading the server name from them.
#include "accounting/UnitServerNames.h"

#include <memory>

#include "protocols/QuicInitial.h"
#include "protocols/TlsClientHello.h"

namespace {

void TakeName(TConnectionRecord& rec, const TClientHelloName& hello) {
  if (hello.Result != THelloResult::Name) return;
  rec.HostName = hello.Name;
  rec.Protocol = 443;
  rec.Resource.reset();
}

}  // namespace

void EndNameWork(TConnectionRecord& rec) {
  rec.FirstBytes.reset();
  rec.NameWork = nwDone;
}

void GatherTlsHello(TConnectionRecord& rec, uint32_t seq, std::span<const uint8_t> payload) {
  if (rec.NameWork == nwDone || payload.empty()) return;
  if (!rec.FirstBytes) rec.FirstBytes = std::make_unique<TFirstBytes>(seq);
  rec.NameWork = nwGathering;
  TFirstBytes& gather = *rec.FirstBytes;
  gather.Add(seq, payload.data(), payload.size());

  const TTlsRecordProbe probe = ProbeTlsRecord(gather.Contiguous());
  switch (probe.Kind) {
    case TTlsStart::NotTls:
      // Perhaps the first segment is still on its way behind ones that overtook it.
      if (gather.Pieces() >= kTlsNotTlsPieces) EndNameWork(rec);
      return;
    case TTlsStart::Handshake:
      gather.SetLimit(static_cast<uint32_t>(probe.RecordSize));
      if (gather.Complete()) {
        TakeName(rec, ParseTlsClientHelloRecord(gather.Contiguous()));
        EndNameWork(rec);
        return;
      }
      break;
    case TTlsStart::NeedMore:
      break;
  }
  if (gather.Pieces() >= kTlsMaxPieces) EndNameWork(rec);
}

bool ReadQuicInitial(TConnectionRecord& rec, std::span<const uint8_t> datagram) {
  if (rec.NameWork == nwDone) return false;
  std::optional<TQuicInitial> initial = ParseQuicInitialDatagram(datagram);
  if (!initial) return false;
  // A second datagram with Initials is the last one read.
  const bool last = rec.FirstBytes != nullptr;
  // CRYPTO offsets count from 0 for the connection: the start stays put.
  if (!rec.FirstBytes) rec.FirstBytes = std::make_unique<TFirstBytes>(0, true);
  rec.NameWork = nwGathering;
  TFirstBytes& gather = *rec.FirstBytes;
  gather.SetLimit(static_cast<uint32_t>(kQuicCryptoLimit));
  for (const TQuicCryptoFragment& f : initial->Crypto) {
    if (f.Offset >= kQuicCryptoLimit) continue;
    gather.Add(static_cast<uint32_t>(f.Offset), f.Data.data(), f.Data.size());
  }
  const TClientHelloName hello = ParseClientHelloMessage(gather.Contiguous());
  if (hello.Result != THelloResult::Incomplete || last) {
    TakeName(rec, hello);
    EndNameWork(rec);
  }
  return true;
}
