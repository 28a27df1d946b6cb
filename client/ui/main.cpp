// The marvolt program: one running copy per machine, one window whose
// creation runs the start-up, and the event loop until it closes.
#include "client/startup.h"
#include "client/ui/handler_guard.h"
#include "client/ui/main_window.h"
#include "client/ui/message_boxes.h"
#include "client/ui/process_signals.h"
#include "client/ui/window_font.h"
#include "platform/executable_folder.h"
#include "platform/instance_lock.h"
#include "platform/net/tcp_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Started by the watchdog there is no desktop: the window then lives on
// Qt's minimal platform instead of aborting for want of a display. Nobody
// sees that window, so it has no font database either: no fontconfig set-up
// and no font file opened before the first cycle (boxes stand in for the
// glyphs). The watchdog makes the same choice for the client it starts.
// Only a start with "SRV" runs so: any other start without a display (an
// SSH login, a console) would run unseen for ever, holding the one lock and
// asking questions nobody can answer. It ends at once and says why, before
// it takes the lock or writes a line. A platform named in QT_QPA_PLATFORM or
// by "-platform" is the user's choice and is kept.
bool ChooseUnseenPlatformWithoutDisplay(const std::vector<std::string>& arguments) {
    auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return !value || !*value;
    };
    if (!unset("DISPLAY") || !unset("WAYLAND_DISPLAY") || !unset("QT_QPA_PLATFORM") ||
        std::find(arguments.begin(), arguments.end(), "-platform") != arguments.end())
        return true;
    if (mv::HasServiceArgument(arguments)) {
        setenv("QT_QPA_PLATFORM", "minimal", 1);
        return true;
    }
    std::fputs("Marvolt needs a desktop for its window, and no display was found (DISPLAY and "
               "WAYLAND_DISPLAY are not set). \"marvolt SRV\" runs it unattended without one.\n",
               stderr);
    return false;
}

// The lock every copy on the machine shares. Tests run many clients side
// by side, each test under a name of its own; nobody else sets this.
std::string InstanceLockName() {
    const char* name = std::getenv("MV_TEST_INSTANCE_LOCK_NAME");
    return name && *name ? name : "Marvolt";
}

// Tests of a vanished server shorten the silence after which the client
// gives a peer up: "IDLE,INTERVAL,PROBES[,PROXY_SILENCE]" in seconds, the
// last for a server beyond a proxy. Nobody else sets it.
void UseTestDeadPeerTiming() {
    const char* text = std::getenv("MV_TEST_DEAD_PEER_TIMING");
    mv::DeadPeerTiming t;
    const int given = text ? std::sscanf(text, "%d,%d,%d,%d", &t.IdleSeconds, &t.IntervalSeconds, &t.Probes,
                                         &t.ProxySilenceSeconds)
                           : 0;
    if (given >= 3 && t.IdleSeconds > 0 && t.IntervalSeconds > 0 && t.Probes > 0 && t.ProxySilenceSeconds > 0)
        mv::SetDeadPeerTiming(t);
}

} // namespace

int main(int argc, char** argv) {
    // A pause or continue of the watchdog service reaches this process too,
    // and a broken pipe is a failed write, not the end.
    mv::IgnorePauseAndPipeSignals();
    if (!ChooseUnseenPlatformWithoutDisplay({argv + 1, argv + argc})) return 1;
    UseTestDeadPeerTiming();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    mv::TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Marvolt"));
    // Message boxes and the folder picker get the windows' font too.
    QApplication::setFont(mv::WindowFont(12));
    // The program ends when the main window closes, also while it hides in
    // the tray, and not before its shutdown has run.
    app.setQuitOnLastWindowClosed(false);

    // Until here an end request may end the program at once: nothing of
    // this copy needs closing yet.
    const std::string folder = mv::ExecutableFolder();
    mv::InstanceLock instance(InstanceLockName());
    if (!instance.Acquire()) {
        mv::ShowMessageBox("Program Already Run!!!");
        return 0;
    }

    // From the start-up on, an end request waits for the event loop and
    // closes the window there, so the shutdown always runs.
    mv::CloseRequests closeRequests;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    mv::TFormMarvolt form(folder, arguments);
    QObject::connect(&form, &mv::TFormMarvolt::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    closeRequests.CloseOnRequest(form);
    form.ShowAtStart();
    return app.exec();
}
