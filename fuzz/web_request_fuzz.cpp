// Fuzz target for what the site does with a request's text: the decoding of the path
// and the parameters, and the configuration post those parameters drive. The input is
// a raw request target ("/config/post.dws?port=1&..."); a form body is the same text.
//
// Checks, beyond crashes and sanitizer findings: decoding never creates a NUL byte and
// never makes a text longer; a post either saves once or, when a value does not read,
// raises EConvertError and leaves every setting as it was.
//
// The entry points and the seed runner come from FuzzSeedRunner.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSeedRunner.h"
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

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  const std::string path = DecodeRequestPath(target);
  Check(std::count(path.begin(), path.end(), '\0') <= std::count(target.begin(), target.end(), '\0'),
        "decoding made a NUL byte");
  Check(path.size() <= target.size(), "decoding made the path longer");
  const size_t q = target.find('?');
  const std::string query = q == std::string::npos ? "" : target.substr(q + 1);

  static platform::FixedInterfaceSource interfaces(
      {platform::InterfaceInfo{2, false, "eth0", "Ethernet", "192.168.1.2", "255.255.255.0", "0.0.0.0", {}}},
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

std::vector<FuzzBytes> FuzzSeeds() {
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
  std::vector<FuzzBytes> seeds;
  for (const char* t : texts) seeds.push_back(FuzzSeedText(t));
  return seeds;
}

