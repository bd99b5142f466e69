// What the accounting knows about names besides the records themselves, shared by the
// capture handler (which fills the tables from DNS answers and DHCP requests and reads
// TLS and QUIC hellos), the name resolver and the database writer. One object per
// service (or replay); the main module sets the switches from the settings at start and
// at every reload. A switch that is off makes its source give nothing.
#pragma once

#include <atomic>

#include "accounting/UnitDnsAnswerNames.h"
#include "accounting/UnitWorkstationNames.h"

struct TNameSources {
  std::atomic<bool> TlsHostNames{true};      // server names from TLS and QUIC hellos
  std::atomic<bool> DnsAnswerNames{true};    // the names the workstations asked for
  std::atomic<bool> WorkstationNames{true};  // DHCP host names, reverse names of workstations
  TDnsAnswerNames DnsAnswers;
  TWorkstationNames Workstations;
};
