// The capture component: lists the packet library's adapters, remembers the selected
// one and, when activated, opens it in promiscuous mode and runs a capture thread that
// hands every IPv4 frame to OnCaptureIP together with the number of captured bytes, so
// the handler never reads past what was captured.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TCustomSnoop;

// Ethernet header at the frame's start, IPv4 header at byte 14; ipCapturedLength is the
// number of captured bytes from ipHeader on (at least 20 when the handler is called).
using TOnCaptureIPEvent = std::function<void(TCustomSnoop& sender, const uint8_t* ethernetHeader,
                                             const uint8_t* ipHeader, uint32_t ipCapturedLength)>;

class TCustomSnoop {
 public:
  TCustomSnoop();
  virtual ~TCustomSnoop();
  TCustomSnoop(const TCustomSnoop&) = delete;
  TCustomSnoop& operator=(const TCustomSnoop&) = delete;

  const std::vector<std::string>& AdapterNames() const;
  int AdapterIndex() const;
  const std::string& AdapterName() const;
  void SetAdapterIndex(int value);
  void SetAdapterName(const std::string& value);

  // Opens the selected adapter and starts the capture thread; does nothing when already
  // active, when a handle is held or when the packet library cannot be bound. Throws
  // EOSError with the open routine's text when the adapter cannot be opened.
  void Activate();
  // Stops the capture thread and closes the adapter; nothing when inactive.
  void Deactivate();
  bool Active() const;

  bool ThreadSafe = true;

  // Told the text of an exception that escaped the frame handler and ended capture.
  std::function<void(const std::string&)> OnCaptureError;

  struct Impl;

 protected:
  std::unique_ptr<Impl> impl_;
};

class TSnoopIP : public TCustomSnoop {
 public:
  TSnoopIP();
  TOnCaptureIPEvent OnCaptureIP;
};
