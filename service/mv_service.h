#pragma once
// The service "MvService": its start, stop, pause and continue handlers,
// and the loop that takes the service manager's control requests.
//
// Control requests arrive as signals: SIGTERM stops (or, while the system
// shuts down, only ends the service), SIGUSR1 pauses, SIGUSR2 continues.
// The state goes back to the manager over its notify socket.

#include "service/mv_listener.h"

#include <memory>

namespace mv {

class ServiceNotifier;

inline constexpr const char* MvServiceName = "MvService";
inline constexpr const char* MvServiceDisplayName = "MvService";

class TMvService {
public:
    explicit TMvService(WatchdogPlatform platform);

    bool ServiceStart();
    bool ServiceStop();
    bool ServicePause();
    bool ServiceContinue();

    TMvListener* Listener() { return FListener.get(); }

private:
    WatchdogPlatform platform_;
    // Lives as long as the process: the service ends the process with the
    // thread still in its wait.
    std::unique_ptr<TMvListener> FListener;
};

// Runs the service until it stops; returns the program's exit code.
int RunService(TMvService& service, const ServiceNotifier& manager);

// The program run without a switch: as the service when the service
// manager started it, else a line in the system log and the end.
int RunServiceProgram(const char* programName);

} // namespace mv
