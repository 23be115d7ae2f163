// SIGINT and SIGTERM as a request to stop: a run that writes result files
// catches them, ends what it is doing, writes what it has and then ends by
// the same signal, so that whoever started it sees the signal's status.
#pragma once

#include <atomic>

namespace chanvet::utils {

// The signal that asked the run to stop; 0 while none has. Set by the
// handler only (lock-free, so safe to set there).
using StopFlag = std::atomic<int>;
static_assert(StopFlag::is_always_lock_free);

// The flag the handler of CatchStopSignals sets.
const StopFlag& StopRequest();

// Whether a stop has been asked for (StopRequest() is not 0).
inline bool StopAsked(const StopFlag* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

// From now on SIGINT and SIGTERM set StopRequest() instead of ending the
// process. Each handler is taken back by its first signal, so a second one
// ends the process at once by the default action.
void CatchStopSignals();

// Ends the process by the signal that asked it to stop: its default action
// is put back and the signal raised again. Returns only when no stop was
// asked for.
void EndByStopSignal();

}  // namespace chanvet::utils
