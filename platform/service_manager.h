#pragma once
// The system's service manager (systemd) as the watchdog program needs it:
// a service registered as a unit file and enabled for boot, removed again,
// the manager told of the service's state over its notify socket, and
// whether the system is shutting down.
//
// Where units live and which control command runs are settings with the
// system's defaults, so tests point them at a scratch folder and a stand-in:
//   MV_SYSTEMD_UNIT_DIR  (default /etc/systemd/system)
//   MV_SYSTEMCTL         (default systemctl, looked up on PATH)

#include <optional>
#include <stdexcept>
#include <string>

namespace mv {

// "System Error.  Code: <code>." and a line break, then the system's text.
std::string SystemErrorText(int code, const std::string& message);
// The same for an errno value, with the C library's text for it.
std::string SystemErrorText(int errnoValue);

// A refused operation; what() is the SystemErrorText users see.
class ServiceManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string SystemdUnitFolder();
std::string SystemctlCommand();

// True where this system runs systemd (runFolder exists) and the control
// command is found.
bool HasServiceManager(const std::string& runFolder = "/run/systemd/system");

struct ServiceDefinition {
    std::string Name;            // the unit is Name + ".service"
    std::string DisplayName;     // its Description
    std::string ExecutablePath;  // full path, run without arguments
};

// The unit folder must be a folder we may write into, else the manager is
// out of reach; throws ServiceManagerError.
void OpenServiceManager();
// Writes the unit (refused when it exists already) and enables it for boot.
// A failed enable takes the unit file away again.
void CreateService(const ServiceDefinition& service);
// Disables the unit and removes its file (refused when there is none).
void DeleteService(const std::string& name);

// The unit file's text for the service (exposed for tests).
std::string UnitFileText(const ServiceDefinition& service);

// The notify socket the manager gave us (NOTIFY_SOCKET). Taking it removes
// the variable from our environment, so the programs we start do not
// report to the manager in our name.
class ServiceNotifier {
public:
    static std::optional<ServiceNotifier> TakeFromEnvironment();
    // One datagram of "KEY=value" lines; false when it could not be sent.
    bool Notify(const std::string& state) const;

private:
    explicit ServiceNotifier(std::string address) : address_(std::move(address)) {}
    std::string address_;
};

// True while the manager is taking the system down ("systemctl
// is-system-running" answers "stopping"); false when that cannot be told.
bool SystemIsShuttingDown();

} // namespace mv
