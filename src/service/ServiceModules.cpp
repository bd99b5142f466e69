// The service's modules, in the order the service creates them: the main module (lists,
// resolver, writer, capture) first, the web administration module second. They are
// stopped in reverse order, so the site goes quiet before the main module drains every
// measurement into the database.
#include "service/ServiceModules.h"

#include <memory>
#include <mutex>

#include "accounting/UnitMain.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Offloads.h"
#include "service/LiveSnapshot.h"
#include "web/UnitWebAdmin.h"

namespace {

platform::InterfaceSource& SystemInterfaces() {
  static std::unique_ptr<platform::InterfaceSource> source = platform::OpenSystemInterfaceSource();
  return *source;
}

// The service captures a real interface: its offloads are the kernel's.
TMainOptions LiveOptions() {
  TMainOptions options;
  options.Offloads = &platform::SystemOffloads();
  return options;
}

// The Now page's line from the web module to the main module: the main module's holder
// fills it while it lives, the web module asks through it.
struct TLiveLink {
  std::mutex lock;
  TmodMain* main = nullptr;

  TLiveSnapshot Take() {
    std::lock_guard guard(lock);
    return main ? TakeLiveSnapshot(*main, platform::DefaultClock()) : TLiveSnapshot{};
  }
};

class TMainModuleHolder final : public TServiceModule {
 public:
  TMainModuleHolder(TTrawlSettings& settings, TEventLogger& logger, std::shared_ptr<TLiveLink> link)
      : module_(settings, logger, platform::DefaultClock(), SystemInterfaces(), LiveOptions()),
        link_(std::move(link)) {
    std::lock_guard guard(link_->lock);
    link_->main = &module_;
  }
  ~TMainModuleHolder() override {
    std::lock_guard guard(link_->lock);
    link_->main = nullptr;
  }
  void Stop() override { module_.Shutdown(); }

 private:
  TmodMain module_;
  std::shared_ptr<TLiveLink> link_;
};

class TWebModuleHolder final : public TServiceModule {
 public:
  TWebModuleHolder(TTrawlSettings& settings, TEventLogger& logger, std::shared_ptr<TLiveLink> link)
      : module_(settings, logger, platform::DefaultClock(), SystemInterfaces()) {
    module_.SetLiveProvider([link] { return link->Take(); });
  }
  void Stop() override { module_.Stop(); }

 private:
  TmodWebAdmin module_;
};

}  // namespace

std::vector<TModuleFactory> ServiceModuleFactories() {
  auto link = std::make_shared<TLiveLink>();
  return {
      [link](TTrawlSettings& settings, TEventLogger& logger) -> std::unique_ptr<TServiceModule> {
        return std::make_unique<TMainModuleHolder>(settings, logger, link);
      },
      [link](TTrawlSettings& settings, TEventLogger& logger) -> std::unique_ptr<TServiceModule> {
        return std::make_unique<TWebModuleHolder>(settings, logger, link);
      },
  };
}
