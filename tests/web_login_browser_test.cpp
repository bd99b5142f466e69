// The administrator's round in a real browser: headless Chromium opens a small driver
// page of the test on the site, which logs in through the login form in a frame,
// changes a setting on the settings page, logs out with the menu's link and then asks
// for the settings page again. The site's own pages and forms, the session cookie
// (HttpOnly, SameSite=Strict) and the same-site check on every change are what a real
// browser meets here.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Chromium.h"
#include "web/WebAuth.h"
#include "web_support.h"

namespace {

namespace fs = std::filesystem;

using trawltest::FindChromium;

// Each step waits for the frame's page it needs and notes what it saw; the last one
// writes DONE. The frame's document is the site's, so the driver may reach into it.
constexpr const char* kDriver = R"(<!DOCTYPE html>
<html><body><pre id="log"></pre>
<iframe id="f" src="/login.dws?redirect=/config/settings.html" style="width:1000px;height:900px"></iframe>
<script>
var step = 0, lines = [];
function note(t) { lines.push(t); document.getElementById('log').textContent = lines.join('\n'); }
var f = document.getElementById('f');
f.onload = function () {
  var d = f.contentDocument, path = f.contentWindow.location.pathname;
  note('page ' + path);
  if (step == 0 && path == '/login.dws') {
    step = 1;
    d.getElementById('password').value = 'Browser-Pass-1';
    d.querySelector('form[action="/login.dws"]').submit();
  } else if (step == 1 && path == '/config/settings.html') {
    step = 2;
    note('logged in: ' + (d.querySelector('a[href="/logout.dws"]') ? 'log out link' : 'no log out link'));
    d.getElementById('dbolddays').value = '33';
    var form = d.querySelector('form[action="/config/post.dws"]');
    form.requestSubmit(form.querySelector('input[name="save"]'));
  } else if (step == 2 && path != '/config/settings.html' && path != '/config/post.dws') {
    var out = d.querySelector('a[href="/logout.dws"]');
    if (!out) return;
    step = 3;
    out.click();
  } else if (step == 3 && d.querySelector('a[href="/login.dws"]')) {
    step = 4;
    note('logged out: log in link');
    fetch('/config/settings.html').then(function (r) { note('settings after log out: ' + r.status); note('DONE'); });
  }
};
</script></body></html>
)";

TEST(LoginInBrowser, LogInChangeASettingLogOut) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh test installs it)";
  webtest::WebSite site;
  site.CopyProductSite();
  site.Write("webfiles/drive-login.htm", kDriver);
  site.Start();
  // The form's port field accepts 1 to 65535; the test's server took a free port for 0.
  site.settings->BindPort = site.port;
  site.settings->StoreAdminPasswordHash(HashAdminPassword("Browser-Pass-1", 1000));
  ASSERT_EQ(site.settings->DbOldDays.load(), 60);

  const fs::path profile = fs::path(site.Home()) / "browser-profile";
  const fs::path err = fs::path(site.Home()) / "browser.log";
  const std::string url = "http://127.0.0.1:" + std::to_string(site.port) + "/drive-login.htm";
  const std::string dom =
      trawltest::RunHeadlessChromium(chromium, profile, "--virtual-time-budget=20000 --dump-dom", url, err).Output;
  const size_t start = dom.find("<pre id=\"log\">");
  const std::string log = start == std::string::npos ? dom : dom.substr(start, dom.find("</pre>", start) - start);
  EXPECT_NE(log.find("logged in: log out link"), std::string::npos) << log;
  EXPECT_NE(log.find("logged out: log in link"), std::string::npos) << log;
  EXPECT_NE(log.find("settings after log out: 403"), std::string::npos) << log;
  EXPECT_NE(log.find("DONE"), std::string::npos) << log;
  // The setting the form changed is saved, and the service reloaded once.
  EXPECT_EQ(site.settings->DbOldDays.load(), 33);
  EXPECT_EQ(site.reloads.load(), 1);
  bool loggedIn = false;
  for (const auto& line : site.logger.Lines()) {
    loggedIn = loggedIn || line.find("Administrator logged in from 127.0.0.1") != std::string::npos;
    EXPECT_EQ(line.find("Browser-Pass-1"), std::string::npos) << line;
  }
  EXPECT_TRUE(loggedIn);
}

}  // namespace
