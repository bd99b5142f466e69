// Record creation and the logger's HTML view.
#include "accounting/UnitCustomTypes.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "common/UnitMisc.h"

namespace {

// Freed connection record blocks kept for the next records, up to a bound (16 MB) so
// that a burst of connections does not hold its memory for good.
class TRecordBlockCache {
 public:
  void* Take(std::size_t size, std::align_val_t alignment) {
    {
      std::lock_guard lock(mutex_);
      if (!blocks_.empty()) {
        void* block = blocks_.back();
        blocks_.pop_back();
        return block;
      }
    }
    return ::operator new(size, alignment);
  }
  void Give(void* block, std::align_val_t alignment) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (blocks_.size() < kMaxBlocks) {
        try {
          blocks_.push_back(block);
          return;
        } catch (...) {
          // No room to keep it: give it back instead.
        }
      }
    }
    ::operator delete(block, alignment);
  }

 private:
  static constexpr std::size_t kMaxBlocks = (16u << 20) / sizeof(TConnectionRecord);
  std::mutex mutex_;
  std::vector<void*> blocks_;
};

// Never destroyed: records may be freed while the process's statics are torn down.
TRecordBlockCache& BlockCache() {
  static auto* cache = new TRecordBlockCache;
  return *cache;
}

}  // namespace

void* TConnectionRecord::operator new(std::size_t size, std::align_val_t alignment) {
  // Every block in the cache has the size and alignment of this type.
  if (size != sizeof(TConnectionRecord) || alignment != std::align_val_t{alignof(TConnectionRecord)})
    return ::operator new(size, alignment);
  return BlockCache().Take(size, alignment);
}

void TConnectionRecord::operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
  if (!block) return;
  if (size != sizeof(TConnectionRecord) || alignment != std::align_val_t{alignof(TConnectionRecord)}) {
    ::operator delete(block, alignment);
    return;
  }
  BlockCache().Give(block, alignment);
}

ConnectionPtr MakeConnection(const TIpAddress& localAddr, const TIpAddress& remoteAddr, uint16_t localPort,
                             uint16_t remotePort, const platform::Clock& clock, uint8_t transport) {
  auto rec = std::make_unique<TConnectionRecord>();
  rec->State = csNew;
  rec->Transport = transport;
  rec->LocalAddr = localAddr;
  rec->RemoteAddr = remoteAddr;
  rec->LocalPort = localPort;
  rec->RemotePort = remotePort;
  rec->Tcp4 = transport == kTransportTcp && localAddr.IsV4();
  rec->Workstation = localAddr;
  rec->UserName = AddressText(localAddr);
  rec->UserDomain = "DOMAIN";
  rec->AccessTime = clock.Now();
  rec->StartTick = rec->LastTick = clock.TickCount();
  return rec;
}

std::string TEventLogger::SessionLogHtml() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(Lock);
    lines = SessionLog;
  }
  std::string html;
  for (const auto& line : lines) html += HtmlEscape(line) + "<br>\r\n";
  return html;
}
