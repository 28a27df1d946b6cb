#pragma once
// Starting the program again once this process has ended: the new version
// finds the single-instance lock free and the settings backup written by
// the orderly close.

namespace mv {

// Leaves behind a small child that waits (at most a minute) until this
// process has ended and then runs the program file now at this process's
// path with the same arguments. The caller then closes as usual. False when
// the child could not be made.
bool RestartWhenEnded();

} // namespace mv
