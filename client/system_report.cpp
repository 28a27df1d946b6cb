/*
 * Builds the report from the loaded configuration, the settings file as it is now and the system
 * version, writes it beside the program and uploads it into the login folder. MakeSystemReport
 * drives everything. It finds the local address, writes the file through WriteReportFile, then
 * uploads it with Upload under the name SystemReportRemoteName gives. Any throw before its last
 * line leaves FirstConnect set, so the next connect tries again.
 */
#include "client/system_report.h"

#include "client/client.h"
#include "client/configuration.h"
#include "platform/ascii_text.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ini_file.h"
#include "platform/local_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mv {

namespace {

std::string Flag(bool on) { return on ? "1" : "0"; }

// Created or emptied, then written; the file is closed also when a write fails.
void WriteReportFile(const std::string& path, const std::string& text) {
    // A read-only report file is refused as the settings file is, also for
    // root, who could otherwise write it.
    if (IsReadOnlyFile(path))
        throw SystemReportError("Cannot create the system report " + path + ": " + std::strerror(EACCES));
    // "wb" creates the file or truncates an old one, and writes the bytes unchanged, so the CR LF
    // line ends reach the disk as built.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw SystemReportError("Cannot create the system report " + path + ": " + std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is kept right after fwrite, before fclose can change it, so a failed write reports its
    // own cause.
    int code = errno;
    // A failing fclose replaces the code only when the write itself went through, so the first
    // failure is the one reported.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) throw SystemReportError("Cannot write the system report " + path + ": " + std::strerror(code));
}

void Upload(Client& client, FtpClient& ftp, const std::string& localPath, const std::string& remoteName) {
    if (IsBinaryTransfer(client.Config)) {
        ftp.Put(localPath, remoteName);
        return;
    }
    ftp.SetTransferType(FtpTransferType::Binary);
    ftp.Put(localPath, remoteName);
    ftp.SetTransferType(FtpTransferType::Ascii);
}

} // namespace

std::string SystemReportText(const Client& client, const TIniFile& iniFile, const std::string& localIp,
                             const SystemVersion& system) {
    const Configuration& c = client.Config;
    // Reads the settings file at this moment, not the loaded configuration, for the keys the
    // configuration does not hold here.
    auto now = [&](const char* section, const char* key) { return iniFile.ReadString(section, key); };
    // The array fixes the order of the lines. Each becomes "key=value" with CR LF, so {"Port",
    // "21"} gives "Port=21\r\n".
    const std::pair<const char*, std::string> lines[] = {
        {"Version", client.ProgramVersion},
        {"LocalIP", localIp},
        {"Win32Platform", std::to_string(system.platformId)},
        {"Win32MajorVersion", std::to_string(system.major)},
        {"Win32MinorVersion", std::to_string(system.minor)},
        {"Win32BuildNumber", std::to_string(system.build)},
        {"Win32CSDVersion", system.csdVersion},
        {"AutoUpgrade", now("System", "AutoUpgrade")},
        {"LogStep", client.LogStepText},
        {"Host", c.FtpHost},
        {"Port", std::to_string(c.FtpPort)},
        {"Username", c.FtpUser},
        {"Passive", Flag(c.PassiveMode)},
        {"TransferType", c.TransferTypeText},
        {"FileSender", now("Options", "FileSender")},
        {"AllowReceive", now("Options", "AllowReceive")},
        {"AllowSend", now("Options", "AllowSend")},
        {"WinXPFirewall", Flag(c.FirewallMode)},
        {"AutoMode", Flag(client.AutoMode)},
        {"TRAYMode", Flag(client.TrayMode)},
        {"ServiceMode", Flag(client.ServiceMode)},
        {"CNC102", Flag(c.Cnc102Mode)},
        {"RemoteInPath", now("Options", "RemoteInPath")},
        {"RemoteOutPath", now("Options", "RemoteOutPath")},
        {"LocalInPath", now("Options", "LocalInPath")},
        {"LocalOutPath", now("Options", "LocalOutPath")},
        {"TimeInterval", c.TimeIntervalText},
        {"LogTimeOut", c.LogTimeOutText},
        {"MVTimeOut", c.MVTimeOutText},
    };
    std::string text;
    for (const auto& [key, value] : lines) text += std::string(key) + "=" + value + "\r\n";
    return text;
}

std::string SystemReportRemoteName(const std::string& localIp) {
    std::string name = localIp;
    std::replace(name.begin(), name.end(), '.', '_');
    return "MVinf_" + name + ".txt";
}

void MakeSystemReport(Client& client, FtpClient& ftp, const TIniFile& iniFile) {
    // FirstConnect is cleared only at the end, so a failed address lookup or report file keeps the
    // report pending.
    if (!client.FirstConnect) return;
    std::string localIp;
    try {
        // Through a proxy our end of the session faces the proxy.
        localIp = LocalIpAddress(ftp.Proxy.Enabled() ? std::string() : ftp.LocalAddress());
    } catch (const std::runtime_error& e) {
        // The lookup's failure becomes SystemReportError, so the connect fails with its text.
        throw SystemReportError(e.what());
    }
    const std::string localPath = client.ExeFolder() + kSystemReportFileName;
    WriteReportFile(localPath, SystemReportText(client, iniFile, localIp, ReadSystemVersion()));
    try {
        Upload(client, ftp, localPath, SystemReportRemoteName(localIp));
    } catch (const std::exception& e) {
        // The session goes on; with ASCII transfers it stays binary until a
        // cycle next sets the type.
        client.Log.Error(FirstLineBreakToBlank(e.what()));
    }
    // Also reached after a logged upload failure, so the report is tried once per run.
    client.FirstConnect = false;
}

} // namespace mv
