// Per-thread nice values: on Linux setpriority with a thread ID acts on that thread only.
#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

id_t ThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

int CurrentThreadNice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, ThreadId());
}

void LowerCurrentThreadPriority() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  if (CurrentThreadNice() < kBackgroundNice) ::setpriority(PRIO_PROCESS, ThreadId(), kBackgroundNice);
}

}  // namespace platform
