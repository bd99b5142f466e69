// Interface selection and capture start for the capture module.
#include "accounting/UnitSniffer.h"

#include <algorithm>

#include "capture/Pcap.h"
#include "capture/UnitNetInterfaces.h"
#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/Offloads.h"
#include "settings/UnitTrawlSettings.h"

// The constructor wires all capture callbacks before any adapter opens. With startCapture false,
// nothing is opened and StartCapture or StartCaptureOnAdapter can be called later.
TmodSniffer::TmodSniffer(TTrawlSettings& settings, TConnectionList& connectionList,
                         TTrafficList& trafficList, TEventLogger& logger,
                         const platform::Clock& clock, platform::InterfaceSource& interfaces,
                         bool startCapture, TCaptureStatsQueue* captureStats,
                         platform::OffloadControl* offloads)
    : Settings(settings),
      Logger(logger),
      interfaces_(interfaces),
      accounting_(connectionList, trafficList, clock),
      offloads_(offloads) {
  // Without a queue, captureStats_ stays null and every statistics step is skipped.
  if (captureStats) captureStats_ = std::make_unique<TCaptureStatsRecorder>(*captureStats, clock);
  // Before any capture starts, so that with it off no IPv6 frame is ever counted.
  accounting_.SetIpv6Accounting(Settings.Ipv6Accounting.load() != 0);
  SnoopIp.SetAdapterIndex(-1);
  // Called directly on the capture thread.
  SnoopIp.ThreadSafe = false;
  // The counter uses a relaxed load and store instead of an atomic add, so it depends on the
  // capture thread being its only writer.
  SnoopIp.OnCaptureIP = [this](TCustomSnoop& sender, const uint8_t* ethernetHeader, const uint8_t* ipHeader,
                               uint32_t ipCapturedLength, uint32_t ipWireLength) {
    packetsSeen_.store(packetsSeen_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    SnoopIpCaptureIP(sender, ethernetHeader, ipHeader, ipCapturedLength, ipWireLength);
  };
  // IPv6 frames go straight to the accounting, which drops them when IPv6 accounting is off.
  SnoopIp.OnCaptureIPv6 = [this](TCustomSnoop&, const uint8_t* ethernetHeader, const uint8_t* ipHeader,
                                 uint32_t ipCapturedLength, uint32_t ipWireLength) {
    packetsSeen_.store(packetsSeen_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    accounting_.CaptureIPv6(ipHeader, ipCapturedLength, ipWireLength, ethernetHeader);
  };
  // The handler keeps the list locks for all frames of one receive.
  accounting_.SetHoldLists(true);
  // This runs after each receive. It releases the list locks held since the batch began, then
  // reads capture statistics, forcing a read once SnoopIp is no longer active. The merged-packet
  // warning is logged at most once per object.
  SnoopIp.OnReceiveDone = [this] {
    accounting_.ReleaseLists();
    ReadCaptureStats(!SnoopIp.Active());
    if (!mergedWarned_ && accounting_.MergedPackets() > 0) {
      mergedWarned_ = true;
      Logger.Log("Warning: the capture receives packets merged by an offload of the interface (larger than its "
                 "MTU); they are counted as the packets they stood for on the wire.");
    }
  };
  SnoopIp.LookAheadFrames = TPacketAccounting::kLookAheadFrames;
  // Before frames are handled, their IP headers are offered here so that the accounting can start
  // loading the records they will touch.
  SnoopIp.OnLookAheadIP = [this](const uint8_t* ipHeader, uint32_t ipCapturedLength) {
    accounting_.Prefetch(ipHeader, ipCapturedLength);
  };
  // An exception out of the handler ends the capture thread; say so instead of going quiet.
  SnoopIp.OnCaptureError = [this](const std::string& text) {
    Logger.Log("TmodSniffer.SnoopIpCaptureIP() " + text + ". Capture has stopped until the next reload or start.");
  };
  if (!startCapture) return;
  // An empty adapter list means pcap reported no interfaces, so no capture can be chosen.
  if (SnoopIp.AdapterNames().empty()) {
    Logger.LogFatal("Sniffer.AdapterNames() failed. Check that libpcap is properly installed.");
  }
  StartCapture();
}

TmodSniffer::~TmodSniffer() {
  // The capture thread calls into this object: it must end before we do.
  StopCapture();
}

// The steps run in order: the local network is taken from the interface's addresses, the pcap
// index is found by name, the running capture is stopped (flushing stats, restoring offloads),
// then the new adapter is opened.
void TmodSniffer::StartCapture() {
  const std::string name = Settings.NetInterface();
  Logger.Log("Network Interface = " + name);
  if (!GetAdaptersAddress(name)) {
    Logger.LogFatal("Sniffer.GetAdaptersAddress() failed for interface " + name);
  }
  int index = -1;
  if (!GetPcapAdapterIndex(name, index)) {
    Logger.LogFatal(
        "Sniffer.GetPcapAdapterIndex() failed. Make sure you have selected a valid network "
        "interface to monitor.");
  }
  try {
    // The adapter is switched only after the old capture is down, so statistics and offload state
    // belong to the adapter they were taken on.
    SnoopIp.Deactivate();
    CaptureStopped();
    SnoopIp.SetAdapterIndex(index);
    // This is called before Activate so the segment MTU is set before the first frame arrives.
    CaptureStarting(SnoopIp.AdapterName());
    SnoopIp.Activate();
    // Only once the adapter is open: a start that fails leaves the interface as it was.
    if (offloads_ && Settings.CaptureOffloadsOff.load()) SwitchOffOffloads(SnoopIp.AdapterName());
  } catch (const std::exception& e) {
    // The fatal line is fixed; the reason the adapter refused goes on the line before it.
    Logger.Log("Sniffer.Activate() " + ExceptionText(e));
    Logger.LogFatal("Sniffer.Activate() failed. Check that the selected adapter is valid.");
  }
}

void TmodSniffer::StartCaptureOnAdapter(const std::string& adapterName, uint32_t localNet,
                                        uint32_t localMask) {
  SnoopIp.Deactivate();
  CaptureStopped();
  accounting_.SetLocalNet(localNet & localMask, localMask);
  SnoopIp.SetAdapterName(adapterName);
  CaptureStarting(std::string());
  SnoopIp.Activate();
}

void TmodSniffer::StopCapture() {
  SnoopIp.Deactivate();
  CaptureStopped();
}

// force skips the ReadingDue check. A failed pcap read records nothing.
void TmodSniffer::ReadCaptureStats(bool force) {
  if (!captureStats_ || !(force || captureStats_->ReadingDue())) return;
  TPcapStats s;
  if (SnoopIp.ReadCaptureStats(s)) captureStats_->Reading({s.Received, s.Dropped, s.InterfaceDropped});
}

// This runs on every stop and before every start, so the offloads switched off for one adapter are
// restored before another opens.
void TmodSniffer::CaptureStopped() {
  if (captureStats_) captureStats_->Flush();
  RestoreOffloads();
}

void TmodSniffer::CaptureStarting(const std::string& liveInterface) {
  if (captureStats_) captureStats_->AdapterOpened();
  // A capture file is counted as it was recorded.
  const bool live = offloads_ && !liveInterface.empty();
  // An MTU of 0 applies to a capture file or when there is no offload control: packets are then
  // counted as captured.
  accounting_.SetSegmentMtu(live ? offloads_->InterfaceMtu(liveInterface) : 0);
}

// The names are read again after the switch. Only those that really went off are remembered, so
// RestoreOffloads turns back on nothing the capture did not change. A failed switch is still
// logged by name.
void TmodSniffer::SwitchOffOffloads(const std::string& interfaceName) {
  try {
    const std::vector<std::string> on = offloads_->MergingOffloadsOn(interfaceName);
    if (on.empty()) return;
    offloadInterface_ = interfaceName;
    try {
      offloads_->SetOffloads(interfaceName, on, false);
    } catch (const std::exception& e) {
      Logger.Log("Offloads of " + interfaceName + " stay on: " + ExceptionText(e));
    }
    const std::vector<std::string> still = offloads_->MergingOffloadsOn(interfaceName);
    std::string off, kept;
    for (const std::string& name : on) {
      const bool stays = std::find(still.begin(), still.end(), name) != still.end();
      std::string& list = stays ? kept : off;
      list += (list.empty() ? "" : ", ") + name;
      if (!stays) offloadsOff_.push_back(name);
    }
    if (!off.empty()) Logger.Log("Offloads switched off on " + interfaceName + " while capturing: " + off);
    if (!kept.empty()) Logger.Log("Offloads that stay on at " + interfaceName + ": " + kept);
  } catch (const std::exception& e) {
    Logger.Log("Offloads of " + interfaceName + " cannot be read: " + ExceptionText(e));
  }
}

// The list is cleared even when restoring fails, so a later stop does not try again.
void TmodSniffer::RestoreOffloads() {
  if (offloadsOff_.empty()) return;
  std::string names;
  for (const std::string& name : offloadsOff_) names += (names.empty() ? "" : ", ") + name;
  try {
    offloads_->SetOffloads(offloadInterface_, offloadsOff_, true);
    Logger.Log("Offloads restored on " + offloadInterface_ + ": " + names);
  } catch (const std::exception& e) {
    Logger.Log("Offloads of " + offloadInterface_ + " cannot be restored (" + names + "): " + ExceptionText(e));
  }
  offloadsOff_.clear();
}

bool TmodSniffer::GetAdaptersAddress(const std::string& interfaceName) {
  for (const TNetInterface& nif : GetNetInterfaces(interfaces_)) {
    if (nif.AdapterName != interfaceName) continue;
    const uint32_t mask = TextToIp(nif.IpMask);
    const uint32_t net = TextToIp(nif.IpAddress) & mask;
    accounting_.SetLocalNet(net, mask);
    Logger.Log("Interface IP Address = " + nif.IpAddress);
    Logger.Log("Interface IP Subnet = " + nif.IpMask);
    // The interface's IPv6 prefixes are what is local over IPv6; a line only when it
    // has some, so an IPv4-only log stays as it was.
    std::vector<TIpv6Prefix> prefixes;
    std::string texts;
    for (const std::string& text : nif.Ipv6Prefixes) {
      const auto prefix = ParsePrefixText(text);
      if (!prefix) continue;
      prefixes.push_back(*prefix);
      texts += (texts.empty() ? "" : ", ") + PrefixText(*prefix);
    }
    // This is set even when the list is empty, which replaces the prefixes of any earlier
    // interface.
    accounting_.SetLocalPrefixes6(prefixes);
    if (!texts.empty()) Logger.Log("Interface IPv6 Prefixes = " + texts);
    return true;
  }
  return false;
}

bool TmodSniffer::GetPcapAdapterIndex(const std::string& interfaceName, int& adapterIndex) {
  const std::vector<std::string>& names = SnoopIp.AdapterNames();
  // An exact name first: "eth0" must not pick "veth0" that happens to be listed earlier.
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameText(names[i], interfaceName)) {
      adapterIndex = static_cast<int>(i);
      return true;
    }
  }
  // The second pass takes the first pcap name that contains the wanted text, with both sides
  // upper-cased. For example, "eth0" matches any listed name that contains "ETH0" once
  // upper-cased.
  const std::string wanted = UpperCase(interfaceName);
  for (size_t i = 0; i < names.size(); ++i) {
    if (UpperCase(names[i]).find(wanted) != std::string::npos) {
      adapterIndex = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

