// The web module as the web benchmarks serve it: one Ethernet interface on 192.168.1.2,
// settings in an in-memory registry over a home folder, and the site listening on a
// free port of 127.0.0.1 (so no benchmark traffic leaves loopback).
#pragma once

#include <memory>
#include <string>

#include "accounting/TestLogger.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "web/UnitWebAdmin.h"

struct BenchWebSite {
  platform::FixedInterfaceSource interfaces;
  platform::MemoryRegistry registry;
  TestLogger logger;
  platform::SystemClock clock;
  TTrawlSettings settings;
  std::unique_ptr<TmodWebAdmin> web;  // started by the constructor

  // home ends with '/'; database: a connection string, or "" for none.
  explicit BenchWebSite(const std::string& home, const std::string& database = "")
      : interfaces({Ethernet()}, {"192.168.1.2", "127.0.0.1"}), settings(registry, interfaces, home) {
    settings.BindIpAddress = TextToIp("127.0.0.1");
    settings.BindPort = 0;
    if (!database.empty()) settings.SetDatabase(database);
    web = std::make_unique<TmodWebAdmin>(settings, logger, clock, interfaces);
  }

  int Port() const { return web->Port(); }

 private:
  static platform::InterfaceInfo Ethernet() {
    platform::InterfaceInfo eth;
    eth.Name = "eth0";
    eth.Description = "Ethernet";
    eth.IpAddress = "192.168.1.2";
    return eth;
  }
};
