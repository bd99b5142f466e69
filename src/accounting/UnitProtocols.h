// Reading HTTP requests seen on outgoing web connections: the Host header and the path
// of the request target become the connection's HostName and Resource.
#pragma once

#include <string>
#include <string_view>

#include "accounting/UnitCustomTypes.h"
#include "accounting/UnitLists.h"

// Takes Host and path from a request payload into rec. Positions follow the original
// fixed-width reading: the host is at most 255 characters after "Host:" and its one
// following character and ends at CR LF (empty when no CR LF comes within them); the
// target runs from the fifth character up to " HTTP/1." (at most up to character 255).
// A payload without "Host:" (any case) changes nothing. When rec already has a
// non-empty Resource (a further request on a kept-alive connection) rec is closed and
// replaced by a new established outbound record of the same four values, appended to
// list; rec then points at the new record. The caller holds list's lock.
void ParseHttpRequest(TConnectionList& list, TConnectionRecord*& rec, std::string_view payload,
                      const platform::Clock& clock);

// The path of a request target: unchanged when it begins with "/", else what follows
// the first "://" (if any) from its first "/" on, or that whole remainder when it holds
// no "/".
std::string ExtractUrlPath(std::string_view target);
