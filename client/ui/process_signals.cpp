#include "client/ui/process_signals.h"

#include "platform/end_signal.h"

#include <QSocketNotifier>
#include <QWidget>
#include <fcntl.h>
#include <unistd.h>

namespace mv {

namespace {

// The signal handler only notes the request and writes a byte; the event
// loop reads it.
int requestPipe[2] = {-1, -1};

void NoteRequest(int) {
    NoteEndSignal();
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(requestPipe[1], &byte, 1);
}

} // namespace

void IgnorePauseAndPipeSignals() {
    // Ignored, not caught: an ignored signal interrupts no system call.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGUSR1, &ignore, nullptr);
    ::sigaction(SIGUSR2, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

CloseRequests::CloseRequests() {
    ForgetEndSignal();
    if (::pipe2(requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        requestPipe[0] = requestPipe[1] = -1;
        return;  // the signals keep their default: they end the program
    }
    struct sigaction action {};
    action.sa_handler = NoteRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGHUP, &action, &previousHup_);
}

CloseRequests::~CloseRequests() {
    if (requestPipe[0] < 0) return;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGHUP, &previousHup_, nullptr);
    delete notifier_;
    ::close(requestPipe[0]);
    ::close(requestPipe[1]);
    requestPipe[0] = requestPipe[1] = -1;
    ForgetEndSignal();
}

void CloseRequests::CloseOnRequest(QWidget& window) {
    if (requestPipe[0] < 0 || notifier_) return;
    notifier_ = new QSocketNotifier(requestPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, &window, [&window] {
        char buffer[16];
        while (::read(requestPipe[0], buffer, sizeof buffer) > 0) {
        }
        window.close();
    });
}

} // namespace mv
