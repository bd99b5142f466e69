// A private X display for the monitor window's tests: starts Xvfb on a free display
// number (Xvfb picks it and writes it to a pipe) and stops it again.
#pragma once

#include <string>

class TestXvfb {
 public:
  // Starts Xvfb; on failure Ok() is false and Why() says what is missing.
  TestXvfb();
  ~TestXvfb();
  TestXvfb(const TestXvfb&) = delete;
  TestXvfb& operator=(const TestXvfb&) = delete;

  bool Ok() const { return pid_ > 0; }
  const std::string& Why() const { return why_; }
  // ":<n>", for DISPLAY.
  const std::string& Display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
  std::string why_;
};
