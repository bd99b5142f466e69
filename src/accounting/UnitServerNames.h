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
#include "protocols/QuicInitial.h"

// The whole hello must arrive within this many client segments (a 16 KiB record is a
// dozen, repeats counted).
constexpr unsigned kTlsMaxPieces = 24;

// The client's SYN (seq: its sequence number): its payload begins at seq + 1.
void NoteClientSyn(TConnectionRecord& rec, uint32_t seq);

// One client TCP segment's payload (seq: its sequence number) of a connection whose
// NameWork is not nwDone. The payload begins at FirstSeq when the SYN was seen, else
// with the first segment that carries any. A start that is not a TLS handshake record
// ends the attempt at once; a hello that fits the segment it starts in is read from it
// directly. Only a hello spread over several segments, or a segment that overtook the
// first, allocates the gathering buffer, which goes again (nwDone) once the name is
// read or the attempt given up.
void GatherTlsHello(TConnectionRecord& rec, uint32_t seq, std::span<const uint8_t> payload);

// Ends the attempt (frees the buffer, nwDone), e.g. when the connection turned out to
// carry HTTP.
void EndNameWork(TConnectionRecord& rec);

// The server name in the QUIC client Initials of one datagram, for a QUIC record whose
// NameWork is not nwDone: CRYPTO data is gathered across the first two datagrams that
// carry Initials. Returns false when the datagram holds no client Initial.
bool ReadQuicInitial(TConnectionRecord& rec, std::span<const uint8_t> datagram);
// The same for a datagram already decoded.
void TakeQuicInitial(TConnectionRecord& rec, const TQuicInitial& initial);
