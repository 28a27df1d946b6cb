/*
 * Tests how LoadConfiguration fills the client's configuration from the settings file. It covers
 * the options, the proxy type and its effect on passive mode, the deciphered passwords, and the
 * start button. When the settings have no proxy section, defaults are written back into the file.
 * Each test gets a fresh temporary folder with a client whose settings file lies inside it.
 * WriteSettings puts raw text there before the load, and the RecordingView collects what the load
 * sends to the screen. Failing conversions stop the load partway, and the tests check which fields
 * were already set, what was written, and that no log or settings object is left open.
 */
#include "client/configuration.h"

#include "cipher/password_cipher.h"
#include "client/client.h"
#include "platform/ini_file.h"
#include "platform/integer_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mv {
namespace {

namespace fs = std::filesystem;

// Records, in call order, each log line and each start-button visibility sent to the view. This
// lets a test count the calls as well as see their values.
struct RecordingView : ClientView {
    std::vector<std::string> lines;
    std::vector<bool> startButton;
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    void SetStartButtonVisible(bool visible) override { startButton.push_back(visible); }
};

// Reads in binary mode, so the CRLF line ends of the written files stay as they are for the exact
// matches.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own mkdtemp folder as the client's executable folder, and the settings file
// is placed there. TearDown removes the whole folder through ExeFolder.
class LoadedClient : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-config-XXXXXX";
        const std::string folder = std::string(mkdtemp(pattern)) + "/";
        client_ = std::make_unique<Client>(folder, &view);
        client_->IniFileName = folder + "Marvolt.ini";
    }
    void TearDown() override { fs::remove_all(client_->ExeFolder()); }

    Client& C() { return *client_; }
    void WriteSettings(const std::string& text) { std::ofstream(C().IniFileName, std::ios::binary) << text; }
    std::string SysLog() { return ReadAll(C().Log.SysLogFileName()); }

    RecordingView view;
    std::unique_ptr<Client> client_;
};

// Uses CRLF line ends and an empty password. It has no [Proxy] section, so loading it has to write
// the proxy defaults.
constexpr const char* kOptions =
    "[Options]\r\nHost=ftp.example.test\r\nPort=2121\r\nUserID=firm\r\nPassword=\r\n"
    "TransferType=BIN\r\nFileSender=SENDER01\r\nPassive=0\r\nCNC102=1\r\nWinXPFirewall=0\r\n"
    "AllowStartAuto=1\r\nTimeInterval=10\r\n"
    "[System]\r\nMessage=1\r\n[MVTray]\r\nLogTimeOut=30\r\nMVTimeOut=120\r\n";

// Message=1 in [System] turns message mode on. AllowStartAuto=1 shows the start button, with
// exactly one call.
TEST_F(LoadedClient, ReadsOptionsAndGivesAMissingProxySectionItsDefaults) {
    WriteSettings(kOptions);
    LoadConfiguration(C());

    const Configuration& c = C().Config;
    EXPECT_EQ(c.FtpHost, "ftp.example.test");
    EXPECT_EQ(c.FtpPort, 2121);
    EXPECT_EQ(c.FtpUser, "firm");
    EXPECT_EQ(c.FtpPassword, "");
    EXPECT_EQ(c.TransferTypeText, "BIN");
    EXPECT_EQ(c.FileSenderCode, "SENDER01");
    EXPECT_FALSE(c.PassiveMode);
    EXPECT_TRUE(c.Cnc102Mode);
    EXPECT_FALSE(c.FirewallMode);
    EXPECT_EQ(c.TimeIntervalText, "10");
    EXPECT_EQ(c.LogTimeOutText, "30");
    EXPECT_EQ(c.MVTimeOutText, "120");
    EXPECT_TRUE(C().MessageMode);
    EXPECT_EQ(c.SocksVersion, 0);
    EXPECT_EQ(c.ProxyPort, 0);
    EXPECT_EQ(view.startButton, std::vector<bool>{true});

    const std::string text = ReadAll(C().IniFileName);
    // Matches the whole default block at once, so the order of the keys, their values and the CRLF
    // ends are all checked.
    EXPECT_NE(text.find("[Proxy]\r\nProxyType=0\r\nAuthentication=0\r\nHost=\r\nPort=0\r\nUserID=\r\nPassword=\r\n"),
              std::string::npos)
        << text;

    // The line goes to the system log file only, and the loading leaves no
    // log or settings object open behind it.
    EXPECT_NE(SysLog().find("INFO:Read Configuration From INI File.\r\n"), std::string::npos);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_FALSE(C().Log.SysLogOpen());
    EXPECT_EQ(C().IniFile, nullptr);
}

// ProxyType 1 to 3 becomes that SOCKS version, and "0x3" is read as hex, giving 3. The values 0,
// 4, -1 and text all give 0. Any nonzero version forces passive mode even with Passive=0. With
// version 0, Passive is taken as written. The proxy host, port, user and authentication are read
// in every case.
TEST_F(LoadedClient, ProxyTypeSelectsTheSocksVersionAndAProxyForcesPassiveMode) {
    struct Case {
        const char* proxyType;
        const char* passive;
        int socks;
        bool passiveMode;
    };
    const Case cases[] = {
        {"1", "0", 1, true},  {"2", "0", 2, true},   {"3", "0", 3, true},  {"0x3", "0", 3, true},
        {"0", "1", 0, true},  {"0", "0", 0, false},  {"4", "0", 0, false}, {"-1", "1", 0, true},
        {"socks", "0", 0, false}, {"2", "1", 2, true},
    };
    for (const Case& k : cases) {
        WriteSettings(std::string("[Options]\nPort=21\nPassive=") + k.passive +
                      "\n[Proxy]\nProxyType=" + k.proxyType +
                      "\nAuthentication=1\nHost=proxy.test\nPort=1080\nUserID=pu\nPassword=\n");
        LoadConfiguration(C());
        EXPECT_EQ(C().Config.SocksVersion, k.socks) << k.proxyType;
        EXPECT_EQ(C().Config.PassiveMode, k.passiveMode) << k.proxyType << " passive " << k.passive;
        EXPECT_TRUE(C().Config.ProxyAuthentication);
        EXPECT_EQ(C().Config.ProxyHost, "proxy.test");
        EXPECT_EQ(C().Config.ProxyPort, 1080);
        EXPECT_EQ(C().Config.ProxyUser, "pu");
    }
}

// Both passwords are stored as EncryptToHex output under PasswordKey. The load has to give back
// the plain texts for the FTP login and the proxy.
TEST_F(LoadedClient, DeciphersBothStoredPasswords) {
    const std::string key = PasswordKey();
    WriteSettings("[Options]\nPort=21\nPassword=" + EncryptToHex("ftp secret", key) +
                  "\n[Proxy]\nProxyType=0\nPort=0\nPassword=" + EncryptToHex("proxy secret", key) + "\n");
    LoadConfiguration(C());
    EXPECT_EQ(C().Config.FtpPassword, "ftp secret");
    EXPECT_EQ(C().Config.ProxyPassword, "proxy secret");
}

// Only the exact text "1" shows the button. The values "0", "", "1 " and "true" all hide it, and
// every load makes one call.
TEST_F(LoadedClient, StartButtonFollowsAllowStartAutoAtEveryLoading) {
    for (const char* value : {"1", "0", "", "1 ", "true"}) {
        WriteSettings(std::string("[Options]\nPort=21\nAllowStartAuto=") + value + "\n");
        LoadConfiguration(C());
    }
    EXPECT_EQ(view.startButton, (std::vector<bool>{true, false, false, false, false}));
}

// The port is read after the host and before the user and transfer type. The error therefore
// leaves the new host in place and the earlier user and type untouched. It also makes no
// start-button call, writes no proxy section and logs no "Read Configuration" line. Even on this
// throw, the system log is closed and the settings object is released.
TEST_F(LoadedClient, PortThatIsNotAWholeNumberStopsTheLoadingThere) {
    C().Config.FtpUser = "earlier user";
    C().Config.TransferTypeText = "earlier type";
    WriteSettings("[Options]\nHost=new.host\nPort=21ab\nUserID=new user\nTransferType=BIN\nAllowStartAuto=1\n");
    try {
        LoadConfiguration(C());
        FAIL() << "loaded a port with letters";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'21ab' is not a valid integer value");
    }
    EXPECT_EQ(C().Config.FtpHost, "new.host");
    EXPECT_EQ(C().Config.FtpUser, "earlier user");
    EXPECT_EQ(C().Config.TransferTypeText, "earlier type");
    EXPECT_TRUE(view.startButton.empty());
    EXPECT_EQ(ReadAll(C().IniFileName).find("[Proxy]"), std::string::npos);
    EXPECT_EQ(SysLog().find("Read Configuration"), std::string::npos);
    EXPECT_FALSE(C().Log.SysLogOpen());
    EXPECT_EQ(C().IniFile, nullptr);
}

// The proxy port is converted even when ProxyType is 0. An empty value throws after ProxyHost is
// set and before ProxyUser is read, so the earlier user stays.
TEST_F(LoadedClient, EmptyProxyPortFailsAlsoWithoutAProxy) {
    WriteSettings("[Options]\nPort=21\nUserID=u\n[Proxy]\nProxyType=0\nHost=h\nPort=\nUserID=pu\n");
    C().Config.ProxyUser = "earlier";
    try {
        LoadConfiguration(C());
        FAIL() << "loaded an empty proxy port";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
    EXPECT_EQ(C().Config.FtpUser, "u");
    EXPECT_EQ(C().Config.ProxyHost, "h");
    EXPECT_EQ(C().Config.ProxyUser, "earlier");
}

// With no file, the port reads as empty text and the conversion throws. This happens before the
// proxy defaults would be written, so no file is created.
TEST_F(LoadedClient, MissingSettingsFileFailsAtTheFtpPort) {
    EXPECT_THROW(LoadConfiguration(C()), EConvertError);
    EXPECT_FALSE(fs::exists(C().IniFileName));
}

// The file is made read-only, so writing the proxy defaults fails with the error that names the
// file. The port read before that write is already set to 21.
TEST_F(LoadedClient, RefusedProxyDefaultsWriteRaisesTheSettingsError) {
    WriteSettings("[Options]\nPort=21\n");
    fs::permissions(C().IniFileName, fs::perms::owner_read | fs::perms::group_read);
    try {
        LoadConfiguration(C());
        FAIL() << "wrote into a read-only settings file";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + C().IniFileName);
    }
    EXPECT_EQ(C().Config.FtpPort, 21);
}

// When a settings object is already held, the load leaves that same object in place rather than
// replacing or releasing it.
TEST_F(LoadedClient, GivesBackTheSettingsObjectOfTheRunningAction) {
    WriteSettings("[Options]\nPort=21\n");
    C().IniFile = std::make_unique<TIniFile>(C().IniFileName);
    const TIniFile* held = C().IniFile.get();
    LoadConfiguration(C());
    EXPECT_EQ(C().IniFile.get(), held);
}

} // namespace
} // namespace mv
