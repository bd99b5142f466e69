// The capture module: owns the capture component, selects the monitored interface and
// learns its subnet, and hands every captured IPv4 frame to the accounting core on the
// capture thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accounting/UnitCaptureStats.h"
#include "accounting/UnitCustomTypes.h"
#include "accounting/UnitLists.h"
#include "accounting/UnitPacketAccounting.h"
#include "capture/Snoop.h"

class TTrawlSettings;
namespace platform {
class InterfaceSource;
class OffloadControl;
}

class TmodSniffer {
 public:
  // With startCapture true (the service): LogFatal when the packet library offers no
  // adapter, then StartCapture. With false (replay, tests) capture waits for
  // StartCaptureOnAdapter or StartCapture. With captureStats, the live adapter's
  // capture statistics go there, one record per hour and one at every stop. With
  // offloads, the monitored interface's offloads that merge packets are switched off
  // while it is captured (setting CaptureOffloadsOff) and packets larger than its MTU
  // are counted as their wire segments; without, interfaces are left alone (tests over
  // the stand-in packet library, whose adapters are no interfaces of this machine).
  TmodSniffer(TTrawlSettings& settings, TConnectionList& connectionList, TTrafficList& trafficList,
              TEventLogger& logger, const platform::Clock& clock,
              platform::InterfaceSource& interfaces, bool startCapture = true,
              TCaptureStatsQueue* captureStats = nullptr, platform::OffloadControl* offloads = nullptr);
  ~TmodSniffer();
  TmodSniffer(const TmodSniffer&) = delete;
  TmodSniffer& operator=(const TmodSniffer&) = delete;

  TSnoopIP SnoopIp;

  // (Re)starts capture on the interface named by the setting NetInterface; a bad
  // interface or a failed start is fatal (LogFatal with the texts of each step).
  void StartCapture();
  // (Re)starts capture on a packet library adapter by name ("file:/path" replays a
  // capture file) with the subnet given. Throws what the component throws.
  void StartCaptureOnAdapter(const std::string& adapterName, uint32_t localNet, uint32_t localMask);
  // Stops capture (the capture thread has ended when this returns).
  void StopCapture();

  // Sets LocalNet and LocalMask from the interface's first address and mask and logs
  // them; false when no interface has exactly that name.
  bool GetAdaptersAddress(const std::string& interfaceName);
  // The packet library's adapter for an interface: the first whose name equals it
  // without regard to case, else the first whose name contains it (case ignored).
  bool GetPcapAdapterIndex(const std::string& interfaceName, int& adapterIndex);

  // The capture handler (the component's OnCaptureIP); here, so that the component's
  // event reaches the accounting without a further call.
  void SnoopIpCaptureIP(TCustomSnoop& /*sender*/, const uint8_t* ethernetHeader, const uint8_t* ipHeader,
                        uint32_t ipCapturedLength, uint32_t ipWireLength) {
    accounting_.CaptureIP(ipHeader, ipCapturedLength, ipWireLength, ethernetHeader);
  }

  // IP packets handed to the handler since the module was made (for the Now page's
  // packets per second); read from any thread.
  uint64_t PacketsSeen() const { return packetsSeen_.load(std::memory_order_relaxed); }

  uint32_t LocalNet() const { return accounting_.LocalNet(); }
  uint32_t LocalMask() const { return accounting_.LocalMask(); }
  TPacketAccounting& Accounting() { return accounting_; }

 private:
  TTrawlSettings& Settings;
  TEventLogger& Logger;
  platform::InterfaceSource& interfaces_;
  TPacketAccounting accounting_;
  std::unique_ptr<TCaptureStatsRecorder> captureStats_;
  platform::OffloadControl* offloads_;

  // On the capture thread after a receive: reads the adapter's statistics when due, or
  // always when capture is stopping (the last figures before the adapter closes).
  void ReadCaptureStats(bool force);
  // Around a capture's start and stop. A live interface (liveInterface not empty) gets
  // its MTU for counting merged packets; once its adapter is open, the offloads that
  // merge packets are switched off (SwitchOffOffloads) unless the settings keep them;
  // the stop restores them.
  void CaptureStopped();
  void CaptureStarting(const std::string& liveInterface);
  void SwitchOffOffloads(const std::string& interfaceName);
  void RestoreOffloads();

  std::string offloadInterface_;           // where offloadsOff_ were switched off
  std::vector<std::string> offloadsOff_;   // to switch on again at the stop
  bool mergedWarned_ = false;              // the warning about merged packets, once per run
  // Written by the capture thread alone, so a plain load and store (no locked add).
  std::atomic<uint64_t> packetsSeen_{0};
};
