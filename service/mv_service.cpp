#include "service/mv_service.h"

#include "platform/service_manager.h"
#include "platform/system_log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace mv {

TMvService::TMvService(WatchdogPlatform platform) : platform_(std::move(platform)) {}

bool TMvService::ServiceStart() {
    FListener = std::make_unique<TMvListener>(platform_);
    FListener->Start();
    return true;
}

// No client may start once the stop is asked for: starts end before the
// stop waits for the log, which a restart under way holds until its start.
// Its last line is the log's last: a check it overtook writes and ends
// nothing after it.
bool TMvService::ServiceStop() {
    FListener->EndClientStarts();
    {
        WatchdogLog::Sequence log(FListener->Log());
        log.Line("INFO:END Marvolt......");
        FListener->StopClientProcesses(log);
        log.Line("INFO:STOP MvService!");
        log.EndForGood();
    }
    FListener->Terminate();
    return true;
}

bool TMvService::ServicePause() {
    FListener->Pause();
    return true;
}

bool TMvService::ServiceContinue() {
    FListener->Continue();
    return true;
}

namespace {

// The signal handler only hands the signal to the loop.
int signalPipeWrite = -1;

extern "C" void OnControlSignal(int signal) {
    const int saved = errno;
    const unsigned char code = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto n = ::write(signalPipeWrite, &code, 1);
    errno = saved;
}

int OpenControlSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    signalPipeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = OnControlSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGUSR1, SIGUSR2}) ::sigaction(s, &action, nullptr);
    return fds[0];
}

int NextControlSignal(int fd) {
    unsigned char code = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &code, 1);
        if (n == 1) return code;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// The service's own texts go to the system log under `name`, and to
// standard error as well where no system log listens: the service manager's
// journal, or the terminal of a run by hand, then keeps them.
void ReportError(const char* name, const std::string& text) {
    openlog(name, LOG_PID, LOG_DAEMON);
    WriteSystemLog(LOG_ERR, text);
    closelog();
}

// A handler that fails is reported under the service's name, and the
// service keeps its previous state.
bool RunHandler(const char* action, const std::function<bool()>& handler) {
    try {
        return handler();
    } catch (const std::exception& e) {
        ReportError(MvServiceName, std::string("Service failed on ") + action + ": " + e.what());
        return false;
    }
}

const char* const WaitHint = "\nEXTEND_TIMEOUT_USEC=5000000";

} // namespace

int RunService(TMvService& service, const ServiceNotifier& manager) {
    const int signals = OpenControlSignals();
    if (signals < 0) return 1;
    manager.Notify(std::string("STATUS=Start pending") + WaitHint);
    if (!RunHandler("start", [&] { return service.ServiceStart(); })) {
        manager.Notify("STATUS=Stopped");
        return 1;
    }
    manager.Notify("READY=1\nSTATUS=Running");
    bool paused = false;
    for (;;) {
        const int signal = NextControlSignal(signals);
        if (signal < 0) return 1;
        if (signal == SIGTERM) {
            // At shutdown the system ends the client itself; the stop
            // handler does not run.
            const bool shutdown = SystemIsShuttingDown();
            manager.Notify(std::string("STOPPING=1\nSTATUS=Stop pending") + WaitHint);
            if (!shutdown && !RunHandler("stop", [&] { return service.ServiceStop(); })) {
                manager.Notify(paused ? "STATUS=Paused" : "STATUS=Running");
                continue;
            }
            manager.Notify("STATUS=Stopped");
            return 0;
        }
        if (signal == SIGUSR1 && !paused) {
            manager.Notify(std::string("STATUS=Pause pending") + WaitHint);
            paused = RunHandler("pause", [&] { return service.ServicePause(); });
            manager.Notify(paused ? "STATUS=Paused" : "STATUS=Running");
        } else if (signal == SIGUSR2 && paused) {
            manager.Notify(std::string("STATUS=Continue pending") + WaitHint);
            paused = !RunHandler("continue", [&] { return service.ServiceContinue(); });
            manager.Notify(paused ? "STATUS=Paused" : "STATUS=Running");
        }
    }
}

int RunServiceProgram(const char* programName) {
    const auto manager = ServiceNotifier::TakeFromEnvironment();
    if (!manager) {
        const char* slash = std::strrchr(programName, '/');
        ReportError(slash ? slash + 1 : programName,
                    "The service process could not connect to the service manager (NOTIFY_SOCKET is not set).");
        return 1;
    }
    // The client runs unseen where the service has no desktop, on Qt's
    // minimal platform: it needs no font database, so the client reaches its
    // first connect sooner than on the offscreen one.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(display && *display) && !(wayland && *wayland)) ::setenv("QT_QPA_PLATFORM", "minimal", 1);
    // Never freed: the process ends with the watchdog thread still running.
    auto* service = new TMvService(WatchdogPlatform::OfThisProgram());
    return RunService(*service, *manager);
}

} // namespace mv
