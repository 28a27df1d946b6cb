// The marvolt program: one running copy per program folder, one window whose
// creation runs the whole start-up, and the event loop until it closes.
#include "client/ui/handler_guard.h"
#include "client/ui/main_window.h"
#include "client/ui/message_boxes.h"
#include "platform/executable_folder.h"
#include "platform/instance_lock.h"

#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Started by the watchdog there is no desktop: the window then lives on
// Qt's offscreen platform instead of aborting for want of a display.
void UseOffscreenWithoutDisplay() {
    auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return !value || !*value;
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A polite end request (SIGTERM from the desktop's log-out or a plain
// "kill", SIGINT from a terminal) closes the window as its close button
// does, so the shutdown runs: settings backup and closing line. SIGKILL, as
// the watchdog uses, still ends the program at once without them.
int closeRequestPipe[2] = {-1, -1};

void RequestClose(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(closeRequestPipe[1], &byte, 1);
}

void CloseOnEndRequest(QWidget& window) {
    if (::pipe2(closeRequestPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(closeRequestPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char buffer[16];
        while (::read(closeRequestPipe[0], buffer, sizeof buffer) > 0) {
        }
        window.close();
    });
    struct sigaction action {};
    action.sa_handler = RequestClose;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    UseOffscreenWithoutDisplay();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    mv::TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Marvolt"));
    // The program ends when the main window closes, also while it hides in
    // the tray, and not before its shutdown has run.
    app.setQuitOnLastWindowClosed(false);

    const std::string folder = mv::ExecutableFolder();
    mv::InstanceLock instance(folder, "Marvolt");
    if (!instance.Acquire()) {
        mv::ShowMessageBox("Program Already Run!!!");
        return 0;
    }

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    mv::TFormMarvolt form(folder, arguments);
    QObject::connect(&form, &mv::TFormMarvolt::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    CloseOnEndRequest(form);
    form.ShowAtStart();
    return app.exec();
}
