/*
 * Shows a message as a desktop window, preferring zenity over xmessage, and blocks until it
 * closes. Without a desktop, or when no window worked, the text goes to standard error.
 */
#include "service/message_box.h"

#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

namespace mv {

namespace {

bool HasDesktop() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as absent.
    return (display && *display) || (wayland && *wayland);
}

// True when a box was shown and closed.
bool ShowWindow(const std::string& text, BoxKind kind) {
    std::vector<std::string> argv;
    if (auto zenity = FindProgram("zenity", "")) {
        argv = {*zenity, kind == BoxKind::Error ? "--error" : "--info", "--title=Corvane", "--no-markup", "--text=" + text};
    } else if (auto xmessage = FindProgram("xmessage", "")) {
        argv = {*xmessage, "-center", "-title", "Corvane", "-buttons", "OK:0", text};
    } else {
        return false;
    }
    const pid_t pid = SpawnProcess(argv);
    if (pid <= 0) return false;
    const auto code = WaitForExitCode(pid, -1);
    // A missing exit code or any code other than 0 counts as not shown, and the text is then also
    // written to standard error.
    return code && *code == 0;
}

} // namespace

void ShowMessageBox(const std::string& text, BoxKind kind) {
    if (HasDesktop() && ShowWindow(text, kind)) return;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace mv
