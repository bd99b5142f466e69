// Test helper for headless Chromium: finding the browser on PATH and running it once
// against a page of a test's server, with a profile folder of the test's own and the
// browser's log in a file (stderr), so a test can read the page's DOM from standard
// output and the console lines from the log.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace trawltest {

// The browser's full path, or "" when neither Debian name is on PATH.
inline std::string FindChromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
      if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

struct ChromiumRun {
  int ExitCode = -1;   // pclose's status
  std::string Output;  // standard output (the DOM for --dump-dom)
};

// Runs the browser headless on url with the quiet options every test wants (no sandbox,
// GPU, first-run page, extensions or background traffic) plus `options` (e.g.
// "--virtual-time-budget=5000 --dump-dom"); its stderr goes to errorFile.
inline ChromiumRun RunHeadlessChromium(const std::string& chromium, const std::filesystem::path& profile,
                                       const std::string& options, const std::string& url,
                                       const std::filesystem::path& errorFile) {
  const std::string cmd = "'" + chromium + "' --headless=new --no-sandbox --disable-gpu --no-first-run" +
                          " --disable-extensions --disable-background-networking --disable-sync" +
                          " --disable-component-update --no-default-browser-check --user-data-dir='" +
                          profile.string() + "' " + options + " '" + url + "' 2>'" + errorFile.string() + "'";
  ChromiumRun run;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 8192> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.Output.append(buf.data(), n);
    run.ExitCode = ::pclose(p);
  }
  return run;
}

}  // namespace trawltest
