/*
 * Reads the program's command-line switches and registers or removes the one service entry with
 * the service manager. InstallServices and UninstallServices first try to open the manager only to
 * learn whether it can be reached. They then create or delete the entry and return 0 or 1 as the
 * exit code. Every failure shows an error box, while success boxes appear only when silent is
 * false.
 */
#include "service/service_install.h"

#include "platform/ascii_text.h"
#include "platform/service_manager.h"
#include "service/message_box.h"
#include "service/mv_service.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

namespace mv {

namespace {

bool IsSwitch(const std::vector<std::string>& parameters, const std::string& name) {
    return std::any_of(parameters.begin(), parameters.end(), [&](const std::string& p) {
        // The parameter must be exactly one character longer than the name, and that character
        // must be "/" or "-". For example, "-install" and "/Install" match "INSTALL", but
        // "--install" fails the length test.
        if (p.size() != name.size() + 1 || (p[0] != '/' && p[0] != '-')) return false;
        return UpperCaseAscii(p.substr(1)) == UpperCaseAscii(name);
    });
}

std::string OwnExecutablePath() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length; a
    // failed call (n = -1) gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string FailureText(const char* action, const std::string& error) {
    return "Service \"" + std::string(MvServiceDisplayName) + "\" failed to " + action + " with error: \"" + error + "\"";
}

// The manager out of reach: the system's report of it, and nothing done.
bool ManagerReachable() {
    try {
        // The result of the call is not kept; only whether it throws ServiceManagerError matters
        // here.
        OpenServiceManager();
        return true;
    } catch (const ServiceManagerError& e) {
        ShowMessageBox(e.what(), BoxKind::Error);
        return false;
    }
}

} // namespace

ServiceSwitches ReadServiceSwitches(const std::vector<std::string>& parameters) {
    ServiceSwitches s;
    if (IsSwitch(parameters, "INSTALL")) s.Command = ServiceCommand::Install;
    else if (IsSwitch(parameters, "UNINSTALL")) s.Command = ServiceCommand::Uninstall;
    // Read apart from the command, so "/silent" alone leaves Command at Run.
    s.Silent = IsSwitch(parameters, "SILENT");
    return s;
}

int InstallServices(bool silent) {
    // The unreachable case has already shown its own box, so no failure text is added.
    if (!ManagerReachable()) return 1;
    try {
        CreateService({MvServiceName, MvServiceDisplayName, OwnExecutablePath()});
    } catch (const ServiceManagerError& e) {
        ShowMessageBox(FailureText("install", e.what()), BoxKind::Error);
        return 1;
    }
    if (!silent) ShowMessageBox("Service installed successfully", BoxKind::Information);
    return 0;
}

int UninstallServices(bool silent) {
    if (!ManagerReachable()) return 1;
    try {
        DeleteService(MvServiceName);
    } catch (const ServiceManagerError& e) {
        ShowMessageBox(FailureText("uninstall", e.what()), BoxKind::Error);
        return 1;
    }
    if (!silent) ShowMessageBox("Service uninstalled successfully", BoxKind::Information);
    return 0;
}

} // namespace mv
