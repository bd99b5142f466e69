// Figures for the service host's slow paths: the registry file store (every change is a
// locked, fsync'ed, atomic rewrite; every read a parse), a settings save, and the log
// file (one flush per line). Prints one line per figure; nothing is judged.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "service/UnitService.h"
#include "settings/UnitTrawlSettings.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/trawl_bench_XXXXXX";
  const std::string dir = std::string(mkdtemp(tmpl)) + "/";
  auto reg = platform::OpenRegistryFile(dir + "registry.reg");
  platform::InterfaceInfo eth;
  eth.Name = "eth0";
  eth.IpAddress = "10.0.0.2";
  platform::FixedInterfaceSource nics({eth});

  constexpr int kWrites = 200, kReads = 2000, kSaves = 50, kLines = 20000;
  reg->CreateKey(kSettingsKey);
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < kWrites; ++i) reg->WriteValue(kSettingsKey, "BindPort", uint32_t(8000 + i));
  std::printf("registry write (lock, rewrite, fsync, rename): %.3f ms each\n", Seconds(t) * 1000 / kWrites);

  t = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) (void)reg->ReadValue(kSettingsKey, "BindPort");
  std::printf("registry read (load and parse the file): %.1f us each\n", Seconds(t) * 1e6 / kReads);

  TTrawlSettings settings(*reg, nics, dir);
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < kSaves; ++i) settings.Save();
  std::printf("settings save (seven values, one write): %.3f ms each\n", Seconds(t) * 1000 / kSaves);

  TTrawlmeter service(*reg, nics, platform::DefaultClock(), dir);
  service.ServiceStart();
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) service.Logger()->Log("bench line " + std::to_string(i));
  double s = Seconds(t);
  std::printf("log lines (flushed one by one): %.0f lines/s, %.2f us each\n", kLines / s, s * 1e6 / kLines);
  service.ServiceStop();

  std::filesystem::remove_all(dir);
  return 0;
}
