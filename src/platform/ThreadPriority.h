// Scheduling priority of the calling thread. The capture thread must keep ahead of the
// kernel's capture buffer; report pages (queries, charts) may keep both cores busy for
// seconds. They run on threads that lower their own priority, so capture wins the CPU
// whenever both want it. Lowering needs no privilege, unlike raising capture. A new
// thread inherits its creator's value, so a thread that starts other work (a capture
// restarted by a settings change) must not be lowered.
#pragma once

namespace platform {

// The nice value report work runs at.
constexpr int kBackgroundNice = 10;

// Gives the calling thread (only it, not the process) at least the nice value
// kBackgroundNice. Cheap after the first call on a thread; failures are ignored (the
// thread then keeps its priority).
void LowerCurrentThreadPriority();

// The calling thread's nice value.
int CurrentThreadNice();

}  // namespace platform
