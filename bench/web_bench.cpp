// Requests per second the administration site serves on loopback: a static file, a
// template page and a configuration page, each with 1, 8 and 32 keep-alive clients at
// once. The site lives in a temporary folder with a small template; nothing touches
// the network beyond 127.0.0.1.
//
//   web_bench [requests per client] [cookie]   (default 500)
//
// With "cookie" an administrator password is set first and every request carries the
// session cookie of one login, as a logged-in administrator's browser does.
//
// Build it in Release (no sanitizers) for meaningful figures.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchWebSite.h"
#include "common/UnitMisc.h"
#include "settings/UnitTrawlSettings.h"
#include "web/UnitWebAdmin.h"
#include "web/WebAuth.h"

namespace {

void Write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  const int perClient = argc > 1 ? std::atoi(argv[1]) : 500;
  const auto home = std::filesystem::temp_directory_path() / ("trawl_web_bench_" + std::to_string(::getpid()));
  Write(home / "webfiles/template.html",
        "<html><head><title>%headertitle%</title></head><body><table><tr><td>%links%</td></tr></table>"
        "%body%<p>%sig% %time% %dateid% %monthid%</p></body></html>");
  Write(home / "webfiles/index.html", std::string(4000, 'x'));
  Write(home / "webfiles/style.css", std::string(6000, 'y'));
  Write(home / "config/settings.html",
        "<select>%bindipaddr%</select><input value=\"%bindport%\"><select>%netinterfaces%</select>"
        "%anonaccess%<input value=\"%database%\"> %dboldays% %dbolddelete%");

  BenchWebSite site(home.string() + "/");
  TTrawlSettings& settings = site.settings;
  TmodWebAdmin& web = *site.web;
  std::string cookie;
  if (argc > 2 && std::string(argv[2]) == "cookie") {
    settings.StoreAdminPasswordHash(HashAdminPassword("bench-password"));
    httplib::Client login("127.0.0.1", web.Port());
    auto res = login.Post("/login.dws", "password=bench-password", "application/x-www-form-urlencoded");
    if (!res || res->status != 302) {
      std::fprintf(stderr, "web_bench: the login failed\n");
      return 1;
    }
    const std::string setCookie = res->get_header_value("Set-Cookie");
    cookie = setCookie.substr(0, setCookie.find(';'));
    std::printf("every request with the session cookie\n");
  }

  std::printf("%-22s %8s %10s %12s\n", "path", "clients", "requests", "requests/s");
  for (const char* path : {"/style.css", "/index.html", "/config/settings.html"}) {
    for (int clients : {1, 8, 32}) {
      std::atomic<int> failed{0};
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::thread> threads;
      for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
          httplib::Client client("127.0.0.1", web.Port());
          client.set_keep_alive(true);
          if (!cookie.empty()) client.set_default_headers({{"Cookie", cookie}});
          for (int i = 0; i < perClient; ++i) {
            auto res = client.Get(path);
            if (!res || res->status != 200) ++failed;
          }
        });
      }
      for (auto& t : threads) t.join();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const int total = clients * perClient;
      std::printf("%-22s %8d %10d %12.0f%s\n", path, clients, total, total / seconds,
                  failed ? "  (some failed)" : "");
    }
  }
  web.Stop();
  std::filesystem::remove_all(home);
  return 0;
}
