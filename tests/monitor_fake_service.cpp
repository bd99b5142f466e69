// A stand-in for the service, run by the local service manager in the monitor window's
// test: it reports "running" after a short start (so the window sees a pending state
// first), then waits for the stop signal and reports "stopped". It does nothing else,
// so the window's test does not depend on capture, database or web site.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/ServiceManager.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  auto reporter = platform::OpenServiceStatusReporter("Trawlmeter");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  reporter->Report(platform::ServiceState::Running);
  int sig = 0;
  sigwait(&stop, &sig);
  reporter->Report(platform::ServiceState::StopPending);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  reporter->Report(platform::ServiceState::Stopped);
  return 0;
}
