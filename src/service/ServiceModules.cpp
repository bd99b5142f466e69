// The list of the service's modules. Empty until the main and web modules join it.
#include "service/ServiceModules.h"

std::vector<TModuleFactory> ServiceModuleFactories() { return {}; }
