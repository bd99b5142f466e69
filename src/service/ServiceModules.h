// The modules the service creates at start, in order: the main module first, the web
// module second. They are stopped and destroyed in reverse order.
#pragma once

#include <vector>

#include "service/UnitService.h"

std::vector<TModuleFactory> ServiceModuleFactories();
