#pragma once
// An end request that came as a signal (SIGTERM, SIGINT, SIGHUP), noted by
// the signal handler the moment it arrives. The window learns of it only at
// its next servicing; the loops that start files and the waits for a
// program look at this note directly, so nothing new starts in between.

namespace mv {

// Safe to call from a signal handler.
void NoteEndSignal();
bool EndSignalNoted();
// For the owner of the handlers, when it installs or removes them.
void ForgetEndSignal();

} // namespace mv
