// Record creation and the logger's HTML view.
#include "accounting/UnitCustomTypes.h"

#include <cmath>

#include "common/UnitMisc.h"

ConnectionPtr MakeConnection(uint32_t localAddr, uint32_t remoteAddr, uint16_t localPort,
                             uint16_t remotePort, const platform::Clock& clock) {
  auto rec = std::make_unique<TConnectionRecord>();
  rec->Key = ConnectionKey(localAddr, remoteAddr, localPort, remotePort);
  rec->State = csNew;
  rec->LocalAddr = localAddr;
  rec->RemoteAddr = remoteAddr;
  rec->LocalPort = localPort;
  rec->RemotePort = remotePort;
  rec->UserName = IpToText(localAddr);
  rec->UserDomain = "DOMAIN";
  rec->AccessTime = clock.Now();
  rec->StartTick = rec->LastTick = clock.TickCount();
  return rec;
}

std::string TEventLogger::SessionLogHtml() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(Lock);
    lines = SessionLog;
  }
  std::string html;
  for (const auto& line : lines) html += HtmlEscape(line) + "<br>\r\n";
  return html;
}
