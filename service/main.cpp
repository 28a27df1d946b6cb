// Corvane, the watchdog service: "/install" and "/uninstall" register and
// remove the service; without a switch it runs as the service.
#include "service/mv_service.h"
#include "service/service_install.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> parameters(argv + 1, argv + argc);
    const mv::ServiceSwitches switches = mv::ReadServiceSwitches(parameters);
    if (switches.Command == mv::ServiceCommand::Install) return mv::InstallServices(switches.Silent);
    if (switches.Command == mv::ServiceCommand::Uninstall) return mv::UninstallServices(switches.Silent);
    const int code = mv::RunServiceProgram(argv[0]);
    // The watchdog thread may still be in its wait; it ends with the process.
    std::fflush(nullptr);
    std::_Exit(code);
}
