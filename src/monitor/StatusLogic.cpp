// The monitor window's behaviour without any toolkit (see StatusLogic.h).
#include "monitor/StatusLogic.h"

#include <ostream>

#include "common/UnitMisc.h"
#include "platform/DateTime.h"

std::string HttpAddressText(uint32_t bindIpAddress, int32_t bindPort) {
  const std::string host = bindIpAddress == 0 ? std::string("127.0.0.1") : IpToText(bindIpAddress);
  return "http://" + host + ":" + std::to_string(bindPort);
}

std::string VersionText() {
  return "Ver " + platform::FormatLocaleNumber(kTrawlVersion, 2, false);
}

TStatusLogic::TStatusLogic(TServiceQuery& service, uint32_t bindIpAddress, int32_t bindPort)
    : service_(service), httpAddress_(HttpAddressText(bindIpAddress, bindPort)) {}

TStatusView TStatusLogic::Update() {
  const bool installed = service_.Installed();
  const bool running = service_.Running();
  TStatusView view;
  // A copy run by hand holds the site's port: the manager's copy could not start
  // beside it, and the manager cannot stop it.
  const bool byHand = !(installed && running) && service_.RunningUnmanaged();
  // RunningUnmanaged is asked only when the manager does not report installed and running, so a
  // hand-run copy beside a managed one still reads as plain running. Installed, stopped and run by
  // hand gives the unmanaged text with Start disabled.
  if (byHand)
    view.StatusText = installed ? kStatusRunningUnmanaged : kStatusRunningNotInstalled;
  else if (!installed)
    view.StatusText = kStatusNotInstalled;
  else if (running)
    view.StatusText = kStatusRunning;
  else
    view.StatusText = kStatusStopped;
  view.StartEnabled = installed && !running && !byHand;
  // Stop needs the manager's own running copy; a copy run by hand leaves it disabled.
  view.StopEnabled = installed && running;
  return view;
}

bool TStatusLogic::InstalledAndRunning() {
  return service_.Installed() && service_.Running();
}

// Each call queries the service afresh; nothing is cached here.
bool TStatusLogic::Serving() { return InstalledAndRunning() || service_.RunningUnmanaged(); }

TLinkAction TStatusLogic::LinkClicked() {
  return Serving() ? TLinkAction::OpenAddress : TLinkAction::WarnMustBeRunning;
}

TResetAction TStatusLogic::ResetClicked() {
  return Serving() ? TResetAction::WarnMustBeStopped : TResetAction::AskConfirmation;
}

void PrintMonitorStatus(TStatusLogic& logic, std::ostream& out) {
  // Update runs once here, so the printed status comes from a single query of the service.
  out << logic.Update().StatusText << "\n" << logic.HttpAddress() << "\n";
  out.flush();
}
