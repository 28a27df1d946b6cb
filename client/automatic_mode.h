#pragma once
// The automatic mode: one transfer cycle at once, then one every
// TimeInterval minutes counted from the end of the previous cycle, until the
// start button is clicked again. The cycle timer and the start button are
// the window's; the engine reaches them through AutoModeControls, so tests
// drive the mode without a screen.

#include <string>

namespace mv {

class Client;

class AutoModeControls {
public:
    virtual ~AutoModeControls() = default;
    // Timer1: fires the cycles.
    virtual bool CycleTimerEnabled() const = 0;
    virtual void SetCycleTimerEnabled(bool enabled) = 0;
    virtual void SetCycleTimerInterval(long long milliseconds) = 0;
    // Button1: starts and stops the mode.
    virtual void SetStartButtonEnabled(bool enabled) = 0;
    virtual void SetStartButtonCaption(const std::string& caption) = 0;
    // The screen log and the trace view, which only the cycles keep short.
    virtual int LogLineCount() const = 0;
    virtual void ClearLog() = 0;
    virtual int TraceLineCount() const = 0;
    virtual void ClearTrace() = 0;
};

// The longest either list may grow before a cycle empties it.
constexpr int kMaxScreenLines = 50000;

// Starts the mode when it is stopped (and runs the first cycle), stops it
// when it runs. A TimeInterval that is not a number raises its conversion
// error and changes nothing.
void Button1Click(Client& client, AutoModeControls& controls);

// One tick of the cycle timer: the list clean-up, then one cycle.
void Timer1Timer(Client& client, AutoModeControls& controls);

// One cycle: disconnect, connect, receive, send, disconnect.
void RunAutomaticCycle(Client& client, AutoModeControls& controls);

// TimeInterval minutes as the timer's milliseconds, rounded to the nearest
// and held within the 32-bit range: no timer waits longer than INT32_MAX ms
// (24.8 days), and 1e20 minutes is "as long as a timer can wait", not a
// number wrapped round to a negative one.
long long CycleIntervalMs(const std::string& timeIntervalText);

} // namespace mv
