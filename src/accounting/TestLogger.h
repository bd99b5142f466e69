// A logger for tests: keeps the lines in memory and turns LogFatal into an exception,
// so a test can see that a fatal path was taken without the process ending.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "accounting/UnitCustomTypes.h"

struct FatalLogged : std::runtime_error {
  explicit FatalLogged(const std::string& text) : std::runtime_error(text) {}
};

class TestLogger : public TEventLogger {
 public:
  void Log(const std::string& text) override {
    std::lock_guard lock(Lock);
    AddSessionLine(text);
  }
  [[noreturn]] void LogFatal(const std::string& text) override {
    {
      std::lock_guard lock(Lock);
      Fatal.push_back(text);
    }
    throw FatalLogged(text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(Lock);
    return SessionLog;
  }
  std::vector<std::string> Fatal;
};
