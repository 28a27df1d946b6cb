#include "client/configuration.h"

#include "cipher/password_cipher.h"
#include "client/client.h"
#include "platform/ascii_text.h"
#include "platform/integer_text.h"

#include <memory>

namespace mv {

bool IsBinaryTransfer(const Configuration& config) { return UpperCaseAscii(config.TransferTypeText) == "BIN"; }

namespace {

// The logs and the settings object belong to this loading only; they are
// released also when a step raises, so a failed loading holds no file open.
// An action that already held a settings object gets it back afterwards.
class LoadingScope {
public:
    explicit LoadingScope(Client& client) : client_(client), previous_(std::move(client.IniFile)) {
        client_.Log.OpenLogFiles();
        client_.IniFile = std::make_unique<TIniFile>(client_.IniFileName);
    }
    ~LoadingScope() {
        client_.IniFile = std::move(previous_);
        client_.Log.CloseLogFiles();
    }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    Client& client_;
    std::unique_ptr<TIniFile> previous_;
};

// A settings file without a proxy section gets the section's defaults, so
// the basic dialog and the next loading find every key.
void WriteProxyDefaults(TIniFile& ini) {
    ini.WriteString("Proxy", "ProxyType", "0");
    ini.WriteString("Proxy", "Authentication", "0");
    ini.WriteString("Proxy", "Host", "");
    ini.WriteString("Proxy", "Port", "0");
    ini.WriteString("Proxy", "UserID", "");
    ini.WriteString("Proxy", "Password", "");
}

// 1 SOCKS 4, 2 SOCKS 4A, 3 SOCKS 5; every other value means no proxy.
int SocksVersionOf(int proxyType) { return proxyType >= 1 && proxyType <= 3 ? proxyType : 0; }

} // namespace

void LoadConfiguration(Client& client) {
    LoadingScope scope(client);
    TIniFile& ini = *client.IniFile;
    Configuration& c = client.Config;
    const auto options = [&ini](const char* key) { return ini.ReadString("Options", key); };
    const auto proxy = [&ini](const char* key) { return ini.ReadString("Proxy", key); };

    c.FtpHost = options("Host");
    c.FtpPort = StrToInt(options("Port"));
    c.FtpUser = options("UserID");
    c.FtpPassword = DecryptFromHex(options("Password"), PasswordKey());
    c.TransferTypeText = options("TransferType");
    c.FileSenderCode = options("FileSender");
    c.PassiveMode = options("Passive") == "1";
    c.Cnc102Mode = options("CNC102") == "1";
    c.FirewallMode = options("WinXPFirewall") == "1";
    client.View().SetStartButtonVisible(options("AllowStartAuto") == "1");
    client.MessageMode = ini.ReadString("System", "Message") == "1";
    c.TimeIntervalText = options("TimeInterval");
    c.LogTimeOutText = ini.ReadString("MVTray", "LogTimeOut");
    c.MVTimeOutText = ini.ReadString("MVTray", "MVTimeOut");

    if (proxy("ProxyType").empty()) WriteProxyDefaults(ini);
    c.SocksVersion = SocksVersionOf(ini.ReadInteger("Proxy", "ProxyType", 0));
    if (c.SocksVersion != 0) c.PassiveMode = true;  // the proxies relay passive data connections only

    c.ProxyAuthentication = proxy("Authentication") == "1";
    c.ProxyHost = proxy("Host");
    c.ProxyPort = StrToInt(proxy("Port"));
    c.ProxyUser = proxy("UserID");
    c.ProxyPassword = DecryptFromHex(proxy("Password"), PasswordKey());

    client.Log.WriteFileOnlyLine(LogTimeStamp() + "INFO:Read Configuration From INI File.");
}

} // namespace mv
