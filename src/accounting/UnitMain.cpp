// The main module's wiring, processing timer, reload and clean stop.
#include "accounting/UnitMain.h"

#include "accounting/UnitProcessCycle.h"
#include "common/Exceptions.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/UnitDbLayer.h"

namespace {

// Joins a worker, unless the caller is that worker (a fatal error on it is tearing the
// modules down): then it is left to end by itself.
void JoinOrDetach(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

}  // namespace

TmodMain::TmodMain(TTrawlSettings& settings, TEventLogger& logger, const platform::Clock& clock,
                   platform::InterfaceSource& interfaces, TMainOptions options)
    : Logger(logger), Settings(settings), clock_(clock), options_(options) {
  std::shared_ptr<THostNameLookup> lookup;
  if (options_.Lookup) {
    lookup = std::shared_ptr<THostNameLookup>(options_.Lookup, [](THostNameLookup*) {});
  } else {
    lookup = std::make_shared<TSystemHostNameLookup>();
  }
  ApplyNameSettings();
  Resolver_ = std::make_unique<TDnsResolver>(resolveQueue_, storeQueue_, Logger, clock_,
                                             std::move(lookup));
  Resolver_->SetNameSources(&nameSources_);
  DbWriter_ = std::make_unique<TDbLayer>(Settings, storeQueue_, trafficList_, Logger, clock_,
                                         options_.StartWriterThread, &captureStats_);
  DbWriter_->SetNameSources(&nameSources_);
  SnifferModule_ = std::make_unique<TmodSniffer>(Settings, connectionList_, trafficList_, Logger,
                                                 clock_, interfaces, options_.StartCapture, &captureStats_,
                                                 options_.Offloads);
  SnifferModule_->Accounting().SetNameSources(&nameSources_);
  // Only now: a configuration saved while the parts above were made would reach a
  // writer or capture module that does not exist yet.
  Settings.OnChange = [this] { Reload(); };
  if (options_.StartTimer) tmrProcess = std::thread([this] { TimerLoop(); });
}

TmodMain::~TmodMain() {
  Settings.OnChange = nullptr;
  StopTimer();
  // Capture first (it fills the lists), then the workers, then the lists go.
  SnifferModule_.reset();
  Resolver_.reset();
  DbWriter_.reset();
}

void TmodMain::TimerLoop() {
  std::unique_lock lock(timerLock_);
  while (!timerSignal_.wait_for(lock, std::chrono::milliseconds(kProcessIntervalMs),
                                [this] { return timerStop_; })) {
    lock.unlock();
    try {
      tmrProcessTimer();
    } catch (const std::exception& e) {
      try {
        Logger.Log("TmodMain.tmrProcessTimer() " + ExceptionText(e));
      } catch (...) {
      }
    }
    lock.lock();
  }
}

void TmodMain::StopTimer() {
  {
    std::lock_guard lock(timerLock_);
    timerStop_ = true;
  }
  timerSignal_.notify_all();
  JoinOrDetach(tmrProcess);
}

void TmodMain::tmrProcessTimer() {
  ProcessConnections(connectionList_, resolveQueue_, clock_, Logger);
}

void TmodMain::ApplyNameSettings() {
  nameSources_.TlsHostNames = Settings.TlsHostNames.load() != 0;
  nameSources_.DnsAnswerNames = Settings.DnsAnswerNames.load() != 0;
  nameSources_.WorkstationNames = Settings.WorkstationNames.load() != 0;
}

void TmodMain::Reload() {
  Logger.Log("Reloading configuration...");
  ApplyNameSettings();
  SnifferModule_->Accounting().SetIpv6Accounting(Settings.Ipv6Accounting.load() != 0);
  {
    // After a clean stop there is no capture or writer left to restart.
    std::lock_guard once(shutdownLock_);
    if (shutDown_) return;
  }
  DbWriter_->RefreshSettings();
  // A replay captures from its file; a reload must not switch it to the live interface.
  if (options_.StartCapture) SnifferModule_->StartCapture();
}

void TmodMain::Shutdown() {
  std::lock_guard once(shutdownLock_);
  if (shutDown_) return;
  shutDown_ = true;
  StopTimer();
  SnifferModule_->StopCapture();
  RetireAllConnections(connectionList_, resolveQueue_, Logger);
  Resolver_->StopAndDrain();
  DbWriter_->StopAndFlush();
}
