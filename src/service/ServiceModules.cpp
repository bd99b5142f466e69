// The service's modules, in the order the service creates them: the main module (lists,
// resolver, writer, capture) first, the web administration module second. They are
// stopped in reverse order, so the site goes quiet before the main module drains every
// measurement into the database.
#include "service/ServiceModules.h"

#include <memory>

#include "accounting/UnitMain.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Offloads.h"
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

class TMainModuleHolder final : public TServiceModule {
 public:
  TMainModuleHolder(TTrawlSettings& settings, TEventLogger& logger)
      : module_(settings, logger, platform::DefaultClock(), SystemInterfaces(), LiveOptions()) {}
  void Stop() override { module_.Shutdown(); }

 private:
  TmodMain module_;
};

class TWebModuleHolder final : public TServiceModule {
 public:
  TWebModuleHolder(TTrawlSettings& settings, TEventLogger& logger)
      : module_(settings, logger, platform::DefaultClock(), SystemInterfaces()) {}
  void Stop() override { module_.Stop(); }

 private:
  TmodWebAdmin module_;
};

}  // namespace

std::vector<TModuleFactory> ServiceModuleFactories() {
  return {
      [](TTrawlSettings& settings, TEventLogger& logger) -> std::unique_ptr<TServiceModule> {
        return std::make_unique<TMainModuleHolder>(settings, logger);
      },
      [](TTrawlSettings& settings, TEventLogger& logger) -> std::unique_ptr<TServiceModule> {
        return std::make_unique<TWebModuleHolder>(settings, logger);
      },
  };
}
