#pragma once
// The system report: once in every run, right after the first successful
// login, the client writes "MVinf.txt" beside the program (its version, the
// system's version and its main settings, never a password or a proxy
// setting) and uploads it into the login folder as
// "MVinf_" + the local address with "_" for "." + ".txt".

#include "platform/system_info.h"

#include <stdexcept>
#include <string>

namespace mv {

class Client;
class FtpClient;
class TIniFile;

inline constexpr const char* kSystemReportFileName = "MVinf.txt";

// The report file could not be made; the connect fails with this text.
class SystemReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 29 lines, each ended by CR LF. Loaded settings come from the client's
// configuration, the others from the settings file now.
std::string SystemReportText(const Client& client, const TIniFile& iniFile, const std::string& localIp,
                             const SystemVersion& system);

// "MVinf_10_1_2_3.txt" for 10.1.2.3.
std::string SystemReportRemoteName(const std::string& localIp);

// The last step of ConnectFtp, after the login succeeded: does nothing once
// the report was tried in this run. Raises SystemReportError when the local
// file cannot be written (the connect then fails and the report stays
// pending). A failed upload is only logged and still counts as tried; with
// ASCII transfers the upload is wrapped in TYPE I / TYPE A.
void MakeSystemReport(Client& client, FtpClient& ftp, const TIniFile& iniFile);

} // namespace mv
