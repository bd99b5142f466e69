// The main module: creates the four lists that carry records between threads, the name
// resolver, the database writer and the capture module, runs the 500 ms processing
// cycle, applies configuration changes, and at a clean stop drains every measurement
// into the database.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "accounting/UnitCaptureStats.h"
#include "accounting/UnitCustomTypes.h"
#include "accounting/UnitDnsResolver.h"
#include "accounting/UnitLists.h"
#include "accounting/UnitNameSources.h"
#include "accounting/UnitSniffer.h"

class TTrawlSettings;
class TDbLayer;
namespace platform {
class InterfaceSource;
class OffloadControl;
}

struct TMainOptions {
  bool StartTimer = true;    // run tmrProcessTimer every 500 ms on the module's own thread
  bool StartCapture = true;  // capture on the configured interface from the start
  // Reverse lookups; nullptr: the system's reverse DNS. A caller's lookup must outlive
  // the module and any lookup a stop gave up on.
  THostNameLookup* Lookup = nullptr;
  bool StartWriterThread = true;  // false: the caller drives the writer's passes
  // The monitored interface's offloads (see TmodSniffer); nullptr leaves them alone.
  platform::OffloadControl* Offloads = nullptr;
};

constexpr uint32_t kProcessIntervalMs = 500;

class TmodMain {
 public:
  // Creates, in order: the lists (ConnectionList, ResolveQueue, StoreQueue, TrafficList),
  // the resolver, the database writer, the capture module; then sets the settings'
  // OnChange to Reload.
  TmodMain(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock,
           platform::InterfaceSource& interfaces, TMainOptions options = {});
  // Stops the timer, capture, the resolver and the writer; does not drain (Shutdown
  // does).
  ~TmodMain();
  TmodMain(const TmodMain&) = delete;
  TmodMain& operator=(const TmodMain&) = delete;

  // The processing cycle: retires connections whose time is up (on the module's timer
  // thread, or by hand when the timer is off).
  void tmrProcessTimer();
  // The settings' change notification: logs "Reloading configuration...", applies the
  // name and IPv6 switches, reconnects the writer, restarts capture on the configured
  // interface.
  void Reload();
  // Clean stop: ends the timer and capture, hands on every connection that would be
  // stored sooner or later, drains the resolver (lookups within a short bound) and
  // writes everything queued. Safe to call more than once.
  void Shutdown();

  TConnectionList& ConnectionList() { return connectionList_; }
  TConnectionQueue& ResolveQueue() { return resolveQueue_; }
  TConnectionQueue& StoreQueue() { return storeQueue_; }
  TTrafficList& TrafficList() { return trafficList_; }
  TDnsResolver& Resolver() { return *Resolver_; }
  TDbLayer& DbWriter() { return *DbWriter_; }
  TmodSniffer& SnifferModule() { return *SnifferModule_; }
  TNameSources& NameSources() { return nameSources_; }

 private:
  void TimerLoop();
  void StopTimer();
  // The name sources' switches from the settings (at creation and every reload).
  void ApplyNameSettings();

  TEventLogger& Logger;
  TTrawlSettings& Settings;
  const platform::Clock& clock_;
  TMainOptions options_;

  TConnectionList connectionList_;
  TConnectionQueue resolveQueue_;
  TConnectionQueue storeQueue_;
  TTrafficList trafficList_;
  TCaptureStatsQueue captureStats_;
  TNameSources nameSources_;  // outlives every module that reads it

  std::unique_ptr<TDnsResolver> Resolver_;
  std::unique_ptr<TDbLayer> DbWriter_;
  std::unique_ptr<TmodSniffer> SnifferModule_;

  std::mutex timerLock_;
  std::condition_variable timerSignal_;
  bool timerStop_ = false;
  std::thread tmrProcess;
  std::mutex shutdownLock_;
  bool shutDown_ = false;
};
