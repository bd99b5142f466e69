// Loads the packet library with dlopen and fills the entry point table by name, in the
// fixed order; a missing library or name leaves the binding unbound and is retried at
// the next call.
#include "capture/Packet32.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/System.h"

namespace {

// The table is filled in place, so after a failed attempt the entries bound before the missing
// name stay set until a later call or ResetPacket32Binding.
TPacket32Table table;
// Set with release only after the table is complete; the acquire load in InitializePacket32 makes
// those writes visible to readers that skip the lock.
std::atomic<bool> bound{false};
std::mutex bindLock;

void* LoadLibrary() {
  const std::string home = platform::HomeDir();
  std::string exeDir = platform::ExecutablePath();
  // The text after the last '/' is cut, and the slash is kept; a path without any '/' gives npos +
  // 1 = 0 and becomes empty.
  exeDir.erase(exeDir.find_last_of('/') + 1);
  for (const std::string& dir : {home, exeDir}) {
    // An empty folder is skipped, and the bare name is tried last through the normal library
    // search.
    if (dir.empty()) continue;
    // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
    // rather than at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    if (void* h = dlopen((dir + kPacketLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  return dlopen(kPacketLibraryName, RTLD_NOW | RTLD_LOCAL);
}

template <class F>
bool Bind(void* lib, const char* name, F& slot) {
  // A name that dlsym cannot find leaves the slot untouched.
  void* p = dlsym(lib, name);
  if (!p) return false;
  slot = reinterpret_cast<F>(p);
  return true;
}

}  // namespace

const TPacket32Table& Packet32() { return table; }

bool InitializePacket32() {
  if (bound.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(bindLock);
  // The check is repeated under the lock, because another thread may have finished binding while
  // this one waited.
  if (bound.load(std::memory_order_relaxed)) return true;
  void* lib = LoadLibrary();
  // Without a library nothing is written and bound stays false, so the next call tries the folders
  // again.
  if (!lib) return false;
  // The fifteen, in their fixed order; the first one missing ends the attempt.
  const bool all = Bind(lib, "PacketGetAdapterNames", table.PacketGetAdapterNames) &&
                   Bind(lib, "PacketOpenAdapter", table.PacketOpenAdapter) &&
                   Bind(lib, "PacketCloseAdapter", table.PacketCloseAdapter) &&
                   Bind(lib, "PacketAllocatePacket", table.PacketAllocatePacket) &&
                   Bind(lib, "PacketInitPacket", table.PacketInitPacket) &&
                   Bind(lib, "PacketFreePacket", table.PacketFreePacket) &&
                   Bind(lib, "PacketReceivePacket", table.PacketReceivePacket) &&
                   Bind(lib, "PacketSendPacket", table.PacketSendPacket) &&
                   Bind(lib, "PacketSetHwFilter", table.PacketSetHwFilter) &&
                   Bind(lib, "PacketRequest", table.PacketRequest) &&
                   Bind(lib, "PacketSetBuff", table.PacketSetBuff) &&
                   Bind(lib, "PacketSetBpf", table.PacketSetBpf) &&
                   Bind(lib, "PacketGetStats", table.PacketGetStats) &&
                   Bind(lib, "PacketGetNetType", table.PacketGetNetType) &&
                   Bind(lib, "PacketSetReadTimeout", table.PacketSetReadTimeout);
  // The && chain stops at the first missing name, so no later names are looked up and bound stays
  // false.
  if (!all) return false;
  // The extras are cleared first, because Bind leaves a slot unchanged when the name is missing;
  // without this a stale pointer could survive instead of null.
  table.PacketEndOfFile = nullptr;
  table.PacketGetAdapterError = nullptr;
  table.PacketGetLastOpenError = nullptr;
  table.PacketGetCaptureStats = nullptr;
  Bind(lib, "PacketEndOfFile", table.PacketEndOfFile);
  Bind(lib, "PacketGetAdapterError", table.PacketGetAdapterError);
  Bind(lib, "PacketGetLastOpenError", table.PacketGetLastOpenError);
  Bind(lib, "PacketGetCaptureStats", table.PacketGetCaptureStats);
  bound.store(true, std::memory_order_release);
  return true;
}

void ResetPacket32Binding() {
  std::lock_guard lock(bindLock);
  // The lock keeps this from racing a bind in progress; the table goes back to all nulls, and the
  // library handle is not closed.
  bound.store(false);
  table = TPacket32Table{};
}
