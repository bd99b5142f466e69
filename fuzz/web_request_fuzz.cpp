// Fuzz target for what the site does with a request's text: the decoding of the path
// and the parameters, and the configuration post those parameters drive. The input is
// a raw request target ("/config/post.dws?port=1&..."); a form body is the same text.
//
// Checks, beyond crashes and sanitizer findings: decoding never creates a NUL byte and
// never makes a text longer; a post either saves once or, when a value does not read,
// raises EConvertError and leaves every setting as it was.
//
// With TRAWL_FUZZ_WRITE_SEEDS=<dir> the libFuzzer binary first writes its seeds there.
// Built with TRAWL_FUZZ_STANDALONE (no libFuzzer), main runs the seeds and deterministic
// mutations of them, or the files it is given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "web/UnitDispatchConfig.h"
#include "web/WebRequest.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "web_request_fuzz: %s\n", what);
    std::abort();
  }
}

struct Snapshot {
  uint32_t ip;
  int32_t port, days;
  TAnonAccess access;
  bool remove;
  std::string database, netInterface;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const TTrawlSettings& s) {
  return {s.BindIpAddress.load(), s.BindPort.load(), s.DbOldDays.load(), s.AnonAccess.load(),
          s.DbOldDelete.load(), s.Database(), s.NetInterface()};
}

void RunInput(const uint8_t* data, size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  const std::string path = DecodeRequestPath(target);
  Check(std::count(path.begin(), path.end(), '\0') <= std::count(target.begin(), target.end(), '\0'),
        "decoding made a NUL byte");
  Check(path.size() <= target.size(), "decoding made the path longer");
  const size_t q = target.find('?');
  const std::string query = q == std::string::npos ? "" : target.substr(q + 1);

  static platform::FixedInterfaceSource interfaces(
      {platform::InterfaceInfo{2, false, "eth0", "Ethernet", "192.168.1.2", "255.255.255.0", "0.0.0.0"}},
      {"192.168.1.2", "127.0.0.1"});
  platform::MemoryRegistry registry;
  TTrawlSettings settings(registry, interfaces, "/nonexistent/");
  int reloads = 0;
  settings.OnChange = [&reloads] { ++reloads; };
  TDispatchConfig config(settings, interfaces);

  TWebRequest request;
  request.Target = target;
  request.Path = "/config/post.dws";
  request.Params = DecodeParams(query);
  for (const auto& [name, value] : request.Params) {
    Check(name.find('=') == std::string::npos, "a parameter name holds \"=\"");
  }
  const Snapshot before = Take(settings);
  TWebResponse response;
  try {
    config.DispatchConfig(request, response);
    Check(response.Status == 302, "a post did not redirect");
    Check(reloads <= 1, "a post reloaded more than once");
  } catch (const EConvertError&) {
    Check(Take(settings) == before, "a refused post changed the settings");
    Check(reloads == 0, "a refused post reloaded");
  }
  // The page side: placeholders filled from the same parameters (the file is missing,
  // so only the option builders run); never a crash.
  config.BuildBindAddressOptions();
  config.BuildNetInterfaceOptions();
}

std::vector<std::vector<uint8_t>> Seeds() {
  const char* texts[] = {
      "/config/post.dws?port=8080&anonaccess=1",
      "/config/post.dws?ipaddress=10.0.0.1&netinterface=eth0&database=Provider%3DSQLite%3BData+Source%3D%2Fx.db",
      "/config/post.dws?updatedbold=1&DbOldDelete=on&dbolddays=30",
      "/config/post.dws?anonaccess=0&port=abc",
      "/config/post.dws?cancel=Cancel&port=1",
      "/config/post.dws?deleteuser=alice",
      "/%2e%2e/x?a%3Db=c&&=&%zz=%00",
      "/reports/..%5cx?ipaddress=1.2.3.999&port=+1",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* t : texts) seeds.emplace_back(t, t + std::string(t).size());
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunInput(data, size);
  return 0;
}

#ifndef TRAWL_FUZZ_STANDALONE
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TRAWL_FUZZ_WRITE_SEEDS")) {
    int n = 0;
    for (const auto& seed : Seeds()) {
      std::ofstream out(std::string(dir) + "/web_seed" + std::to_string(n++), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
  }
  return 0;
}
#else
int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RunInput(data.data(), data.size());
    }
    return 0;
  }
  // Every seed cut short at every length, and with bytes changed one by one.
  uint32_t state = 1;
  for (const auto& seed : Seeds()) {
    for (size_t cut = 0; cut <= seed.size(); ++cut) RunInput(seed.data(), cut);
    for (size_t i = 0; i < seed.size(); ++i) {
      auto changed = seed;
      state = state * 1103515245u + 12345u;
      changed[i] = static_cast<uint8_t>(state >> 16);
      RunInput(changed.data(), changed.size());
    }
  }
  return 0;
}
#endif
