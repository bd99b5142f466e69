// The capture component: adapter list and selection, activation, and the capture
// thread that reads the open adapter and hands each frame to the component's frame
// handler.
#include "capture/Snoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/Pcap.h"
#include "common/Exceptions.h"
#include "platform/System.h"

namespace {

constexpr int kReadTimeoutMs = 100;
constexpr uint32_t kMinimalIpHeaderBytes = 20;
constexpr uint32_t kIpv6HeaderBytes = 40;
constexpr uint32_t kEthernetHeaderBytes = 14;  // two addresses and the EtherType
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypeServiceVlan = 0x88A8;
constexpr char kFileAdapterPrefix[] = "file:";

// Deliveries with ThreadSafe set run one at a time across the process, as they would on
// a single main thread.
std::mutex& DeliveryLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// The capture thread: reads until asked to end, or until a capture file is used up.
class TSnoopThread {
 public:
  TSnoopThread(TCustomSnoop& snoop, TPcap& handle) : snoop_(snoop), handle_(handle) {
    Packet32().PacketSetReadTimeout(handle.Adapter, kReadTimeoutMs);
  }
  ~TSnoopThread() {
    Terminate();
    if (thread_.joinable()) thread_.join();
  }
  TSnoopThread(const TSnoopThread&) = delete;
  TSnoopThread& operator=(const TSnoopThread&) = delete;

  void Start() { thread_ = std::thread([this] { Execute(); }); }
  void Terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    wake_.notify_all();
  }
  void WaitFor() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Execute();
  void ReportCaptureError(const std::string& text);
  bool Terminated() {
    std::lock_guard lock(mutex_);
    return terminated_;
  }

  TCustomSnoop& snoop_;
  TPcap& handle_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;
};

struct TCustomSnoop::Impl {
  std::atomic<bool> active{false};
  TPcapPtr handle;
  std::unique_ptr<TSnoopThread> thread;  // declared after the handle: destroyed before it
  std::vector<std::string> adapterNames;
  int adapterIndex = -1;
  std::string adapterName;
};

void TSnoopThread::Execute() {
  auto receiveDone = [this] {
    if (snoop_.OnReceiveDone) snoop_.OnReceiveDone();
  };
  try {
    while (!Terminated()) {
      const int frames = PcapRead(handle_, 0, &TCustomSnoop::FrameArrived, &snoop_, &TCustomSnoop::FrameAhead,
                                  snoop_.LookAheadFrames);
      receiveDone();
      if (frames >= 0) continue;
      if (PcapEndOfFile(handle_)) {
        snoop_.impl_->active = false;
        if (snoop_.OnEndOfFile) snoop_.OnEndOfFile(PcapAdapterError(handle_));
        return;
      }
      // A receive that fails at once (the device went away) is retried after the read
      // timeout instead of in a busy loop.
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kReadTimeoutMs), [this] { return terminated_; });
    }
  } catch (const std::exception& e) {
    receiveDone();
    ReportCaptureError(ExceptionText(e));
  } catch (...) {
    receiveDone();
    ReportCaptureError("Exception: unknown error in the capture handler");
  }
  snoop_.impl_->active = false;
}

void TSnoopThread::ReportCaptureError(const std::string& text) {
  snoop_.impl_->active = false;
  try {
    if (snoop_.OnCaptureError) {
      snoop_.OnCaptureError(text);
    } else {
      // Nobody listens: the system log, so capture never stops without a trace.
      platform::SystemLogError("Capture stopped: " + text);
    }
  } catch (...) {
  }
}

std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> out;
  const size_t n = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
  auto blank = [&](size_t i) { return i < n && static_cast<unsigned char>(text[i]) <= ' '; };
  size_t i = 0;
  while (blank(i)) ++i;
  while (i < n) {
    std::string entry;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        entry += text[i++];
      }
    } else {
      const size_t start = i;
      while (i < n && static_cast<unsigned char>(text[i]) > ' ' && text[i] != ',') ++i;
      entry.assign(text, start, i - start);
    }
    out.push_back(std::move(entry));
    while (blank(i)) ++i;
    if (i < n && text[i] == ',') {
      if (i + 1 == n) out.emplace_back();
      do {
        ++i;
      } while (blank(i));
    }
  }
  return out;
}

TCustomSnoop::TCustomSnoop() : impl_(std::make_unique<Impl>()) {
  if (InitializePacket32()) {
    impl_->adapterNames = SplitCommaText(PcapGetAdapterNames(','));
  }
}

TCustomSnoop::~TCustomSnoop() { Deactivate(); }

const std::vector<std::string>& TCustomSnoop::AdapterNames() const { return impl_->adapterNames; }
int TCustomSnoop::AdapterIndex() const { return impl_->adapterIndex; }
const std::string& TCustomSnoop::AdapterName() const { return impl_->adapterName; }
bool TCustomSnoop::Active() const { return impl_->active; }

void TCustomSnoop::SetAdapterIndex(int value) {
  if (value == impl_->adapterIndex) return;
  if (value >= 0 && static_cast<size_t>(value) < impl_->adapterNames.size()) {
    impl_->adapterIndex = value;
    impl_->adapterName = impl_->adapterNames[static_cast<size_t>(value)];
  } else {
    impl_->adapterIndex = -1;
    impl_->adapterName.clear();
  }
}

void TCustomSnoop::SetAdapterName(const std::string& value) {
  if (value == impl_->adapterName) return;
  for (size_t i = 0; i < impl_->adapterNames.size(); ++i) {
    if (impl_->adapterNames[i] == value) {
      impl_->adapterIndex = static_cast<int>(i);
      impl_->adapterName = impl_->adapterNames[i];
      return;
    }
  }
  impl_->adapterIndex = -1;
  // The library never lists capture files, so a "file:" adapter is taken by its name.
  if (value.compare(0, sizeof kFileAdapterPrefix - 1, kFileAdapterPrefix) == 0) {
    impl_->adapterName = value;
  } else {
    impl_->adapterName.clear();
  }
}

void TCustomSnoop::Activate() {
  if (impl_->active || impl_->handle || !InitializePacket32()) return;
  std::string error;
  TPcapPtr handle = PcapOpenLive(impl_->adapterName.substr(0, impl_->adapterName.find('\0')), true, error);
  if (!handle) {
    // The library's own reason ("socket: Operation not permitted") is what tells an
    // admin what to mend; the step's text alone does not.
    const TPacket32Table& p = Packet32();
    const char* why = p.PacketGetLastOpenError ? p.PacketGetLastOpenError() : nullptr;
    if (why && *why) error += std::string(": ") + why;
    throw EOSError(error);
  }
  impl_->handle = std::move(handle);
  impl_->thread = std::make_unique<TSnoopThread>(*this, *impl_->handle);
  // Active before the thread runs: the first frames of a capture file must not be
  // dropped for want of the flag.
  impl_->active = true;
  try {
    impl_->thread->Start();
  } catch (...) {
    impl_->active = false;
    impl_->thread.reset();
    PcapClose(impl_->handle);
    throw;
  }
}

void TCustomSnoop::Deactivate() {
  if (!impl_->thread) return;
  impl_->active = false;
  impl_->thread->Terminate();
  impl_->thread->WaitFor();
  impl_->thread.reset();
  PcapClose(impl_->handle);
}

bool TCustomSnoop::ReadCaptureStats(TPcapStats& stats) {
  return impl_->handle && PcapGetStats(*impl_->handle, stats);
}

void TCustomSnoop::HandleFrame(const TBpfHdr&, const uint8_t*) {}

void TCustomSnoop::FrameArrived(void* user, const TBpfHdr& header, const uint8_t* frame) {
  auto& snoop = *static_cast<TCustomSnoop*>(user);
  if (!snoop.impl_->active) return;
  if (snoop.OnFrameTimestamp) {
    snoop.OnFrameTimestamp(TFrameStamp{header.TimestampSec, header.TimestampUsec, header.CapLen, header.DataLen});
  }
  snoop.HandleFrame(header, frame);
}

void TCustomSnoop::LookAhead(const TBpfHdr&, const uint8_t*) {}

void TCustomSnoop::FrameAhead(void* user, const TBpfHdr& header, const uint8_t* frame) {
  auto& snoop = *static_cast<TCustomSnoop*>(user);
  if (snoop.impl_->active) snoop.LookAhead(header, frame);
}

TSnoopIP::TSnoopIP() = default;

TSnoopIP::~TSnoopIP() { Deactivate(); }

namespace {

// The walk over VLAN tags, out of the per-frame path (from the start, so it also
// answers for frames too short for an EtherType). Offset 0: none.
[[gnu::noinline]] TFramePayload TaggedFramePayload(const uint8_t* frame, uint32_t capturedLength) {
  uint32_t at = 12;
  for (int tags = 0;; ++tags) {
    if (capturedLength < at + 2) return {};
    const uint16_t type = static_cast<uint16_t>((frame[at] << 8) | frame[at + 1]);
    // An outer tag may be 802.1ad or 802.1Q, the inner one only 802.1Q.
    const bool tag = type == kEtherTypeVlan || (type == kEtherTypeServiceVlan && tags == 0);
    if (!tag || tags == 2) return {type, at + 2};
    at += 4;
  }
}

// A delivery under the process-wide lock (ThreadSafe), out of the per-frame path so
// that the usual one needs no registers kept for it.
[[gnu::noinline]] void DeliverLocked(TCustomSnoop& sender, const TOnCaptureIPEvent& handler, const uint8_t* frame,
                                     uint32_t offset, uint32_t ipCaptured, uint32_t ipWire) {
  std::lock_guard lock(DeliveryLock());
  handler(sender, frame, frame + offset, ipCaptured, ipWire);
}

// FramePayload by value (in registers), untagged frames, nearly all of them, answered
// without a call. Offset 0: none.
[[gnu::always_inline]] inline TFramePayload PayloadOf(const uint8_t* frame, uint32_t capturedLength) {
  if (capturedLength >= kEthernetHeaderBytes) [[likely]] {
    const uint16_t type = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
    if (type != kEtherTypeVlan && type != kEtherTypeServiceVlan) return {type, kEthernetHeaderBytes};
  }
  return TaggedFramePayload(frame, capturedLength);
}

}  // namespace

bool FramePayload(const uint8_t* frame, uint32_t capturedLength, TFramePayload& out) {
  const TFramePayload payload = PayloadOf(frame, capturedLength);
  if (payload.Offset == 0) return false;
  out = payload;
  return true;
}

void TSnoopIP::HandleFrame(const TBpfHdr& header, const uint8_t* frame) {
  if (!impl_->active) return;
  // Untagged IPv4, nearly every frame, the shortest way.
  if (header.CapLen >= kEthernetHeaderBytes + kMinimalIpHeaderBytes && frame[12] == 0x08 && frame[13] == 0x00 &&
      !ThreadSafe) [[likely]] {
    if (OnCaptureIP)
      OnCaptureIP(*this, frame, frame + kEthernetHeaderBytes, header.CapLen - kEthernetHeaderBytes,
                  std::max(header.DataLen, header.CapLen) - kEthernetHeaderBytes);
    return;
  }
  const TFramePayload payload = PayloadOf(frame, header.CapLen);
  const TOnCaptureIPEvent* handler;
  uint32_t minimal;
  if (payload.EtherType == kEtherTypeIpv4) {
    handler = &OnCaptureIP;
    minimal = kMinimalIpHeaderBytes;
  } else if (payload.EtherType == kEtherTypeIpv6) {
    handler = &OnCaptureIPv6;
    minimal = kIpv6HeaderBytes;
  } else {
    return;
  }
  if (!*handler || header.CapLen < payload.Offset + minimal) return;
  const uint32_t ipCaptured = header.CapLen - payload.Offset;
  // A wire length below the captured one is a damaged header: the captured bytes were
  // on the wire at least.
  const uint32_t ipWire = std::max(header.DataLen, header.CapLen) - payload.Offset;
  if (ThreadSafe) [[unlikely]] {
    DeliverLocked(*this, *handler, frame, payload.Offset, ipCaptured, ipWire);
  } else {
    (*handler)(*this, frame, frame + payload.Offset, ipCaptured, ipWire);
  }
}

void TSnoopIP::LookAhead(const TBpfHdr& header, const uint8_t* frame) {
  // Only a handler called without the delivery lock may be given a hint: the hint would
  // otherwise touch the handler's state outside that lock.
  if (ThreadSafe || !OnLookAheadIP) return;
  if (header.CapLen >= kEthernetHeaderBytes + kMinimalIpHeaderBytes && frame[12] == 0x08 && frame[13] == 0x00)
    [[likely]] {
    OnLookAheadIP(frame + kEthernetHeaderBytes, header.CapLen - kEthernetHeaderBytes);
    return;
  }
  const TFramePayload payload = PayloadOf(frame, header.CapLen);
  if (payload.EtherType != kEtherTypeIpv4) return;
  if (header.CapLen < payload.Offset + kMinimalIpHeaderBytes) return;
  OnLookAheadIP(frame + payload.Offset, header.CapLen - payload.Offset);
}
