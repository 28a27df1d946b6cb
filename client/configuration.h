#pragma once
// The client's working copy of its connection, proxy, sender and mode
// settings, loaded from the settings file at start-up and again after each
// dialog closes. Everything else is read from the file by the action that
// needs it.

#include <string>

namespace mv {

struct Configuration {
    std::string FtpHost;
    int FtpPort = 0;
    std::string FtpUser;
    std::string FtpPassword;        // deciphered
    std::string TransferTypeText;   // "BIN" means binary, anything else ASCII
    std::string FileSenderCode;
    bool PassiveMode = false;       // also forced on by a proxy
    bool Cnc102Mode = false;
    bool FirewallMode = false;
    std::string TimeIntervalText;
    std::string LogTimeOutText;
    std::string MVTimeOutText;
    int SocksVersion = 0;           // 0 none, 1 SOCKS 4, 2 SOCKS 4A, 3 SOCKS 5
    bool ProxyAuthentication = false;
    std::string ProxyHost;
    int ProxyPort = 0;
    std::string ProxyUser;
    std::string ProxyPassword;      // deciphered
};

} // namespace mv
