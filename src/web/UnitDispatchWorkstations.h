// Workstation names on the configuration pages: the list of workstations with a rename
// form each ("%workstations%" on a configuration page), and "/config/workstation.dws",
// which stores a name an administrator gave. Both run only for requests the access
// rule admitted to "/config/" (Full Access).
//
// A name given here differs from the address, so the automatic naming (DHCP, reverse
// DNS) never overwrites it; an empty name gives the address back, and with it the
// automatic naming.
#pragma once

#include <string>

#include "web/WebRequest.h"

namespace platform {
class Clock;
}

// Longest name accepted, as for host names.
constexpr size_t kMaxWorkstationName = 255;

// One table row per workstation, ordered by address: its name, its address, and a form
// posting "id" and "name" to /config/workstation.dws. Every value is HTML-escaped.
std::string BuildWorkstationRows(const std::string& connectionString, const platform::Clock& clock);

// "/config/workstation.dws": parameters "id" (the Workstation_ID) and "name". Sets the
// name (blanks around it trimmed; empty: the address), then redirects to
// /config/workstations.html. Throws EConvertError for an id that is not a number, a
// name that is too long or holds control characters, and an id that names no row.
std::string ApplyWorkstationRename(const TWebRequest& request, TWebResponse& response,
                                   const std::string& connectionString, const platform::Clock& clock);
