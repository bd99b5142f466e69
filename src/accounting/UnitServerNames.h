// Server names from the first bytes a client sends: the TLS ClientHello that opens a TCP
// connection, gathered over as many segments as it takes (in sequence order, through
// out-of-order and repeated segments), and the ClientHello inside a QUIC client's first
// Initial packets. The capture handler calls these for a connection's first packets
// only, under ConnectionList's lock; the decoding is src/protocols/'s.
//
// A name found becomes the record's HostName, with Protocol 443 and no Resource.
// Anything that is not a well-formed ClientHello gives no name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "accounting/UnitCustomTypes.h"

// A client segment that holds no record yet is not TLS after this many segments (the
// first segment may still come after ones that overtook it); the whole hello must
// arrive within kTlsMaxPieces segments (a 16 KiB record is a dozen, repeats counted).
constexpr unsigned kTlsNotTlsPieces = 3;
constexpr unsigned kTlsMaxPieces = 24;

// One outgoing TCP segment's payload (seq: its sequence number) of a connection whose
// NameWork is not nwDone. Begins gathering at the first one, allocating the buffer;
// once the name is read or the attempt given up, frees it and sets nwDone.
void GatherTlsHello(TConnectionRecord& rec, uint32_t seq, std::span<const uint8_t> payload);

// Ends the attempt (frees the buffer, nwDone), e.g. when the connection turned out to
// carry HTTP.
void EndNameWork(TConnectionRecord& rec);

// The server name in the QUIC client Initials of one datagram, for a QUIC record whose
// NameWork is not nwDone: CRYPTO data is gathered across the first two datagrams that
// carry Initials. Returns false when the datagram holds no client Initial.
bool ReadQuicInitial(TConnectionRecord& rec, std::span<const uint8_t> datagram);
