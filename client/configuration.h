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

// "BIN" in any letter case: files go in binary, anything else in ASCII.
bool IsBinaryTransfer(const Configuration& config);

class Client;

// Reads the settings above from client.IniFileName into client.Config and
// client.MessageMode, fills in a missing [Proxy] section with its defaults
// and shows the start button when [Options] AllowStartAuto is "1". Opens
// and closes the logs and its own settings-file object. A port that is not
// a whole number raises EConvertError, a stored password that is not hex
// text CipherError, a refused write IniWriteError: the loading stops there,
// with what was read before it kept.
void LoadConfiguration(Client& client);

} // namespace mv
