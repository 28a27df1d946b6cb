#pragma once
// The signals the client answers, as a process run unattended for years.
//
// - SIGTERM (a plain "kill", a service manager's stop, the desktop's
//   log-out), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal or the
//   session went away) are a polite end request: they close the main
//   window as its close button does, so the shutdown runs (settings
//   backup, closing line). SIGKILL, as the watchdog uses, still ends the
//   program at once.
// - SIGUSR1 and SIGUSR2 pause and continue the watchdog service; systemd
//   sends them to every process of the service's unit unless told
//   otherwise, so the client ignores them instead of dying (their default).
// - SIGPIPE: a write to a connection or pipe whose reader has gone is a
//   failure of that write (EPIPE), never the end of the program.
//   Programs the client starts get every signal back at its default.

#include <csignal>

class QSocketNotifier;
class QWidget;

namespace mv {

// SIGUSR1, SIGUSR2 and SIGPIPE are ignored from here on.
void IgnorePauseAndPipeSignals();

// From its creation, SIGTERM, SIGINT and SIGHUP no longer end the process: each one
// is kept until a window is named, and then closes it through the event
// loop (never from inside the signal). It is also noted at once
// (platform/end_signal.h), so the engine starts no further file or program
// before the window has seen it. One object at a time; its creation and
// its destruction forget an earlier note, and its destruction puts the
// previous handlers back.
class CloseRequests {
public:
    CloseRequests();
    ~CloseRequests();
    CloseRequests(const CloseRequests&) = delete;
    CloseRequests& operator=(const CloseRequests&) = delete;

    // Requests, also those that came before this call, close the window at
    // the next turn of the event loop.
    void CloseOnRequest(QWidget& window);

private:
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
    struct sigaction previousHup_ {};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace mv
