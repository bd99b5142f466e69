// The report host's constructor over the service's settings, in a file of its own so
// that programs which give the host a connection string directly need no settings.
#include "settings/UnitTrawlSettings.h"
#include "web/UnitDispatchReport.h"

TmodDispatchReport::TmodDispatchReport(TTrawlSettings& settings, std::string homeDir,
                                       const platform::Clock& clock)
    : TmodDispatchReport([&settings] { return settings.Database(); }, std::move(homeDir), clock) {}
