// The client's rules around the update pack: the address by [Options] Host,
// the installation settings, the wizard and messages by mode, and one whole
// automatic update from a local HTTP server.

#include "client/client.h"
#include "client/self_update.h"
#include "platform/ini_file.h"
#include "platform/update/release_signature.h"
#include "platform/update/update_description.h"
#include "tests/support/http_server.h"
#include "tests/support/services.h"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

namespace mv {
namespace {

using namespace std::chrono_literals;

// Writes the text as raw bytes, replacing any earlier content; the temporary stream is flushed and
// closed at the end of the statement, so the file is complete before the next line reads it.
void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads the whole file byte for byte; a file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stands in for the user: it records each call the update makes as one word, in order, and always
// agrees to upgrade. The mutex guards the list because the update's own work may call in while the
// test reads Events.
class RecordingUi : public UpdateUi {
public:
    // The comma operator records "ask" first and then answers true.
    bool AskUpgrade(const UpdateOffer&) override { return Record("ask"), true; }
    void WizardBegin(const UpdateOffer&, WizardLanguage) override { Record("wizard"); }
    void ShowMessage(UpdateMessage, const std::string&) override { Record("message"); }
    void RestartProgram() override { Record("restart"); }
    // Returns a copy taken under the lock, so the test compares a snapshot and not a list that may
    // still grow.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void Record(const std::string& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Each test gets a fresh scratch folder; folder is declared before client and ini, so it exists
// before they are built from its path.
class SelfUpdateTest : public ::testing::Test {
protected:
    // ChooseUpdateAddress reads Host from the [Options] section to pick between the private and
    // the internet address.
    void SetHost(const std::string& host) { ini.WriteString("Options", "Host", host); }

    test::ScratchFolder folder;
    Client client {folder.Path()};
    TIniFile ini {folder / "Marvolt.ini"};
};

TEST_F(SelfUpdateTest, TheAddressFollowsTheHostsPrivatePrefix) {
    const UpdateInstallation defaults;
    struct Case {
        std::string host;
        bool privateNetwork;
    };
    for (const Case& c : {Case {"192.168.4.7", true}, Case {"192.168x", true}, Case {"192.16", false},
                          Case {" 192.168.4.7", false}, Case {"10.1.1.1", false}, Case {"", false}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(UpdateAddressFor(c.host, defaults),
                  c.privateNetwork ? defaults.privateAddress : defaults.internetAddress);
    }

    SelfUpdate update(client);
    SetHost("192.168.0.9");
    // With no installation settings file present, the defaults apply and no public key is set.
    update.ChooseUpdateAddress(ini);
    EXPECT_EQ(update.Pack().InfoFileURL, defaults.privateAddress);
    EXPECT_EQ(update.Pack().PublicKey, "");

    // The installation's own settings replace the defaults.
    Spit(folder / kUpdateSettingsFileName,
         "[Upgrade]\nInternetAddress=https://vendor.example/mv.txt\nPrivateAddress=http://centre.lan/mv.txt\n"
         "PrivatePrefix=10.163.\nPublicKey=" + std::string(64, 'a') + "\n");
    SetHost("10.163.2.9");
    update.ChooseUpdateAddress(ini);
    EXPECT_EQ(update.Pack().InfoFileURL, "http://centre.lan/mv.txt");
    EXPECT_EQ(update.Pack().PublicKey, std::string(64, 'a'));
    SetHost("192.168.0.9");
    update.ChooseUpdateAddress(ini);
    EXPECT_EQ(update.Pack().InfoFileURL, "https://vendor.example/mv.txt");
}

TEST_F(SelfUpdateTest, WizardAndMessagesFollowTheModeAndTheLanguageFile) {
    using M = UpdateMessage;
    // The automatic set lacks mNoUpdateAvailable; only a manual check reports that no update
    // exists.
    const UpdateMessageSet automatic {M::mAskUpgrade, M::mConnLost, M::mLostFile, M::mPasswordRequest};
    const UpdateMessageSet manual {M::mAskUpgrade, M::mConnLost, M::mLostFile, M::mNoUpdateAvailable,
                                   M::mPasswordRequest};
    struct Case {
        bool messageMode;
        bool manualCheck;
        std::string languageFile;
        UpdateMessageSet messages;
        WizardLanguage language;
    };
    // With messages off, the set is empty and the wizard is disabled. In these rows the language
    // follows the kind of check: manual gives wlEnglish, automatic gives wlAuto, whatever the
    // language file's name or case.
    const std::vector<Case> cases {
        {true, false, "mvchs.ini", automatic, WizardLanguage::wlAuto},
        {true, true, "MVCHS.INI", manual, WizardLanguage::wlEnglish},
        {false, false, "mvchs.ini", {}, WizardLanguage::wlAuto},
        {false, true, "mven.ini", {}, WizardLanguage::wlEnglish},
    };
    SelfUpdate update(client);
    auto ui = std::make_shared<RecordingUi>();
    update.SetUi(ui);
    // Nothing listens there: each check ends at once.
    update.Pack().InfoFileURL = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/mvupdate.txt";
    update.Pack().PublicKey = GenerateReleaseKeyPair().publicKeyHex;
    for (const auto& c : cases) {
        client.MessageMode = c.messageMode;
        client.LanguageFile = c.languageFile;
        // The conditional is used only for its effect, starting either a manual or an automatic
        // check.
        c.manualCheck ? update.ManualCheck() : update.AutomaticCheck();
        EXPECT_TRUE(update.Pack().ShowMessages == c.messages);
        EXPECT_EQ(update.Pack().Wizard.Enabled, c.messageMode);
        EXPECT_EQ(update.Pack().Wizard.Language, c.language);
        // Each check must be idle before the next case changes MessageMode and LanguageFile under
        // it.
        ASSERT_TRUE(update.Pack().WaitUntilIdle(30s));
        EXPECT_EQ(update.Pack().LastResult(), UpdateResult::Failed);
    }
    // Only the checks with messages on said that the server is unreachable.
    EXPECT_EQ(ui->Events(), (std::vector<std::string> {"message", "message"}));
}

TEST_F(SelfUpdateTest, WithoutMessagesTheAutomaticCheckInstallsSilentlyAndRestarts) {
    test::ScratchFolder srv;
    Spit(folder / "marvolt", "1.42 program");
    Spit(srv / "marvolt", "1.43 program");
    const ReleaseKeyPair keys = GenerateReleaseKeyPair();
    UpdateDescription release;
    release.version = "1.43";
    // 12 is the byte length of "1.43 program"; the hash is taken from the server's copy.
    release.files.push_back({"marvolt", Sha256OfFile(srv / "marvolt"), 12, true});
    const std::string text = FormatUpdateDescription(release);
    Spit(srv / "mvupdate.txt", text);
    Spit(srv / "mvupdate.txt.sig", SignRelease(keys.seedHex, text));
    test::LocalHttpServer server(srv.Path());
    Spit(folder / kUpdateSettingsFileName,
         "[Upgrade]\r\nInternetAddress=" + server.Url("mvupdate.txt") + "\r\nPublicKey=" + keys.publicKeyHex + "\r\n");
    SetHost("127.0.0.1");

    SelfUpdate update(client);
    auto ui = std::make_shared<RecordingUi>();
    update.SetUi(ui);
    update.ChooseUpdateAddress(ini);
    // With messages off the update neither asks nor shows a wizard; it installs, then restarts,
    // leaving "restart" as the only event.
    client.MessageMode = false;
    update.AutomaticCheck();
    ASSERT_TRUE(update.Pack().WaitUntilIdle(30s));

    EXPECT_EQ(update.Pack().LastResult(), UpdateResult::Installed) << update.Pack().LastError();
    EXPECT_EQ(Slurp(folder / "marvolt"), "1.43 program");
    EXPECT_EQ(ui->Events(), std::vector<std::string> {"restart"});
}

} // namespace
} // namespace mv
