#pragma once
// The service program's command line: "/install" and "/uninstall" register
// and remove the service "MvService" with the service manager, "/silent"
// keeps the success box away; without a switch the program runs as the
// service.

#include <string>
#include <vector>

namespace mv {

enum class ServiceCommand { Run, Install, Uninstall };

struct ServiceSwitches {
    ServiceCommand Command = ServiceCommand::Run;
    bool Silent = false;
};

// A switch is a parameter led by "/" or "-", in any case; "install" wins
// over "uninstall" when both are given.
ServiceSwitches ReadServiceSwitches(const std::vector<std::string>& parameters);

// Each shows its own box and returns the program's exit code.
int InstallServices(bool silent);
int UninstallServices(bool silent);

} // namespace mv
