// The capture component: lists the packet library's adapters, remembers the selected
// one and, when activated, opens it in promiscuous mode and runs a capture thread that
// hands every IPv4 frame to OnCaptureIP and every IPv6 frame to OnCaptureIPv6 (each also
// behind one or two VLAN tags) together with the number of captured bytes, so the
// handler never reads past what was captured, and the frame's length on the wire.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/bpf.h"

class TCustomSnoop;
struct TPcapStats;

// Ethernet header at the frame's start (destination and source addresses in its first
// 12 bytes); the IP header behind it at byte 14, or behind its VLAN tags (18, 22).
// ipCapturedLength is the number of captured bytes from ipHeader on (at least 20 for
// IPv4, 40 for IPv6 when the handler is called); ipWireLength is the frame's length on
// the wire less the same link header (never below ipCapturedLength).
using TOnCaptureIPEvent =
    std::function<void(TCustomSnoop& sender, const uint8_t* ethernetHeader, const uint8_t* ipHeader,
                       uint32_t ipCapturedLength, uint32_t ipWireLength)>;

// Where a frame's IP header begins: the EtherType behind the Ethernet header and up to
// two VLAN tags (802.1Q 0x8100, or an 802.1ad 0x88A8 outer tag with an 802.1Q inner
// one), and its offset from the frame's start. Nothing when the captured bytes end
// inside the tags.
struct TFramePayload {
  uint16_t EtherType = 0;
  uint32_t Offset = 0;
};
bool FramePayload(const uint8_t* frame, uint32_t capturedLength, TFramePayload& out);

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
  // Selects the first listed adapter of exactly that name, else none (-1, ""). A name
  // "file:<path>" (a capture file, which the library never lists) is selected with
  // index -1.
  void SetAdapterName(const std::string& value);

  // Opens the selected adapter and starts the capture thread; does nothing when already
  // active, when a handle is held or when the packet library cannot be bound. Throws
  // EOSError with the open routine's text when the adapter cannot be opened.
  void Activate();
  // Stops the capture thread and closes the adapter; nothing when idle. A capture that
  // ended on its own (end of file, an exception in the handler) is released too, so a
  // later Activate can start again. Not to be called from the capture thread.
  void Deactivate();
  bool Active() const;

  bool ThreadSafe = true;
  // How many frames ahead of the one being handled LookAhead is shown; set before
  // Activate.
  int LookAheadFrames = 1;

  // Told the text of an exception that escaped the frame handler and ended capture.
  std::function<void(const std::string&)> OnCaptureError;

  // Called on the capture thread for every frame read while active, before the frame
  // is handed on (a replay sets its clock from the time stamps here). An exception
  // from it ends capture as one from the frame handler does.
  struct TFrameStamp {
    uint32_t Seconds = 0;
    uint32_t Microseconds = 0;
    uint32_t CapturedLength = 0;
    uint32_t WireLength = 0;
  };
  std::function<void(const TFrameStamp&)> OnFrameTimestamp;

  // Called on the capture thread after the frames of each receive have been handed on,
  // and once more as the thread ends, whatever ends it: where a handler lets go of what
  // it holds from one frame to the next. Must not throw.
  std::function<void()> OnReceiveDone;

  // Called on the capture thread once a capture file has been read to its end; the
  // capture thread then ends. The text says why the file ended early ("" for a clean
  // end). Deactivate (from another thread) releases the finished thread and handle.
  std::function<void(const std::string& fileError)> OnEndOfFile;

  // The open adapter's capture statistics (see PcapGetStats); false when none is open
  // or it gives none. Only on the capture thread (from OnReceiveDone) or while the
  // capture is not running.
  bool ReadCaptureStats(TPcapStats& stats);

  struct Impl;

 protected:
  // The frame handler a descendant installs; header is a copy, frame has
  // header.CapLen readable bytes. The base class passes nothing on.
  virtual void HandleFrame(const TBpfHdr& header, const uint8_t* frame);
  // Shown, while active, each frame of a receive LookAheadFrames frames before it goes
  // to HandleFrame (see PcapRead); a hint only. The base class does nothing.
  virtual void LookAhead(const TBpfHdr& header, const uint8_t* frame);

  std::unique_ptr<Impl> impl_;

 private:
  friend class TSnoopThread;
  static void FrameArrived(void* user, const TBpfHdr& header, const uint8_t* frame);
  static void FrameAhead(void* user, const TBpfHdr& header, const uint8_t* frame);
};

class TSnoopIP : public TCustomSnoop {
 public:
  TSnoopIP();
  // Stops capture before OnCaptureIP goes away.
  ~TSnoopIP() override;
  TOnCaptureIPEvent OnCaptureIP;    // EtherType 0x0800
  TOnCaptureIPEvent OnCaptureIPv6;  // EtherType 0x86DD
  // A hint about an IPv4 frame LookAheadFrames ahead (ipHeader and ipCapturedLength as
  // OnCaptureIP gets them), given on the capture thread before the current frame goes
  // to OnCaptureIP, so its lookups can start early. Only used when ThreadSafe is false;
  // must change nothing.
  std::function<void(const uint8_t* ipHeader, uint32_t ipCapturedLength)> OnLookAheadIP;

 protected:
  // Drops frames while inactive, without a handler for their family, with captured
  // bytes ending before the link header plus a minimal IP header (20 bytes IPv4, 40
  // IPv6), or of another EtherType; passes the rest on.
  void HandleFrame(const TBpfHdr& header, const uint8_t* frame) override;
  // Passes IPv4 frames that HandleFrame would pass on to OnLookAheadIP.
  void LookAhead(const TBpfHdr& header, const uint8_t* frame) override;
};

// The platform's comma-text rule: blanks and control characters around entries are
// skipped and end an entry, a comma ends one, ",," and a final "," give empty entries,
// and a double-quoted entry runs to its closing quote ("" inside stands for one quote).
std::vector<std::string> SplitCommaText(const std::string& text);
