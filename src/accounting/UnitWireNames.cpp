// DNS answers and DHCP requests into the name tables.
#include "accounting/UnitWireNames.h"

#include "protocols/DhcpMessage.h"
#include "protocols/DnsMessage.h"

// Every address in a readable answer is added under the answer's single name, each with its own
// TTL counted from nowTick; an answer that carries no addresses adds nothing.
void NoteDnsAnswer(TDnsAnswerNames& names, const TIpAddress& workstation, std::span<const uint8_t> message,
                   uint32_t nowTick) {
  const std::optional<TDnsAnswer> answer = ParseDnsResponse(message);
  if (!answer) return;
  for (const TDnsAddress& a : answer->Addresses) names.Add(workstation, a.Address, answer->Name, a.Ttl, nowTick);
}

void NoteDhcpRequest(TWorkstationNames& names, std::span<const uint8_t> message) {
  const std::optional<TDhcpRequest> request = ParseDhcpRequest(message);
  if (!request) return;
  // The three parts go on as optionals, so the table decides what a request without a hardware
  // address, an address or a name still notes.
  names.NoteDhcpRequest(request->HardwareAddress, request->RequestedAddress, request->HostName);
}
