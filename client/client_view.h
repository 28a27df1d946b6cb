#pragma once
// The narrow face the transfer engine shows to whatever displays it. The main
// window implements it; tests use a recording view; without a window the
// default bodies do nothing, so the engine runs plain.

#include <cstdint>
#include <string>

namespace mv {

enum class TActionState { asBusy, asConnected, asIdle };

class ClientView {
public:
    virtual ~ClientView() = default;

    // The screen log (LogListBox): add at the end and select it.
    virtual void AddLogLine(const std::string& /*line*/) {}
    // The trace view (DebugListBox).
    virtual void AddTraceLine(const std::string& /*line*/) {}
    // A message box with an OK button; callers decide whether boxes may show.
    virtual void ShowMessage(const std::string& /*text*/) {}
    // The same for a failure: the box carries the error icon.
    virtual void ShowErrorMessage(const std::string& text) { ShowMessage(text); }
    // A Yes/No question; without a screen the answer is No.
    virtual bool AskYesNo(const std::string& /*text*/) { return false; }

    // Status bar text and the transfer progress bar. They reach the screen
    // at the next servicing of the window (at most once per servicing,
    // however many progress events a transfer gives)...
    virtual void SetStatusText(const std::string& /*text*/) {}
    virtual void SetProgress(std::int64_t /*position*/, std::int64_t /*maximum*/) {}
    // ...unless the status bar is painted now, while the window thread may
    // be blocked in a network call.
    virtual void RepaintStatusBar() {}
    // Menu states of the main window.
    virtual void SetActionState(TActionState /*state*/) {}
    // The start button of the automatic mode.
    virtual void SetStartButtonVisible(bool /*visible*/) {}

    // Starts or stops the session's keep-alive timer (Timer2, 90 s), whose
    // ticks call Timer2Timer (client/ftp_session.h).
    virtual void SetKeepAliveTimer(bool /*enabled*/) {}
    // Empties the work list of the remote listing (DirectoryListBox).
    virtual void ClearDirectoryList() {}

    // Services the window's event queue; called every 50 ms while a network
    // call blocks, so timers and repaints run inside a transfer.
    virtual void ProcessEvents() {}
    // The same without the timers, every 50 ms while a program run before
    // sending or after receiving is waited for: the window repaints and a
    // close from it is seen, but no tick (a keep-alive, a cycle) cuts into
    // the cycle that waits.
    virtual void ProcessEventsExceptTimers() {}
};

} // namespace mv
