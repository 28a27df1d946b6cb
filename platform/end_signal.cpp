/*
 * The end request is one process-wide, lock-free atomic flag, set, read and cleared with relaxed
 * ordering because nothing else is published with it.
 */
#include "platform/end_signal.h"

#include <atomic>

namespace mv {

namespace {

std::atomic<bool> endSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

} // namespace

void NoteEndSignal() { endSignal.store(true, std::memory_order_relaxed); }

bool EndSignalNoted() { return endSignal.load(std::memory_order_relaxed); }

void ForgetEndSignal() { endSignal.store(false, std::memory_order_relaxed); }

} // namespace mv
