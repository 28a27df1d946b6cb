/*
 * Reads the update settings that belong to the installation from the ini file beside the program,
 * then prepares and starts the update pack. The constructor fills in the version and install
 * folder, and ChooseUpdateAddress sets the description address and the release key. AutomaticCheck
 * and ManualCheck first choose the wizard's messages, then CheckNewVersion sets the wizard's
 * language and starts the pack's check.
 */
#include "client/self_update.h"

#include "client/client.h"
#include "platform/ini_file.h"
#include "platform/update/staged_file.h"

namespace mv {

UpdateInstallation ReadUpdateInstallation(const std::string& exeFolder) {
    const TIniFile file(exeFolder + kUpdateSettingsFileName, TIniFile::Values::TrimAndUnquote);
    UpdateInstallation in;
    auto read = [&](const char* key, std::string& value) {
        std::string text = file.ReadString("Upgrade", key);
        // An empty value keeps the struct's default, so a blank key counts the same as a missing
        // one.
        if (!text.empty()) value = text;
    };
    read("InternetAddress", in.internetAddress);
    read("PrivateAddress", in.privateAddress);
    read("PrivatePrefix", in.privatePrefix);
    read("PublicKey", in.publicKey);
    return in;
}

std::string UpdateAddressFor(const std::string& ftpHost, const UpdateInstallation& installation) {
    return ftpHost.substr(0, 7) == installation.privatePrefix ? installation.privateAddress
                                                              : installation.internetAddress;
}

SelfUpdate::SelfUpdate(Client& client) : client_(client) {
    pack_.VersionNumber = client.ProgramVersion;
    pack_.InstallFolder = client.ExeFolder();
}

void SelfUpdate::ChooseUpdateAddress(const TIniFile& iniFile) {
    const UpdateInstallation installation = ReadUpdateInstallation(client_.ExeFolder());
    pack_.InfoFileURL = UpdateAddressFor(iniFile.ReadString("Options", "Host"), installation);
    pack_.PublicKey = installation.publicKey;
}

void SelfUpdate::RemoveDownloadLeftovers() { RemoveStagedLeftovers(client_.ExeFolder()); }

void SelfUpdate::SetMessages(bool tellNoUpdate) {
    // Without message mode the wizard is disabled and no message is shown. In message mode only
    // ManualCheck adds mNoUpdateAvailable, so an automatic check stays silent when no update
    // exists.
    pack_.Wizard.Enabled = client_.MessageMode;
    if (!client_.MessageMode) {
        pack_.ShowMessages = {};
    } else if (tellNoUpdate) {
        pack_.ShowMessages = {UpdateMessage::mAskUpgrade, UpdateMessage::mConnLost, UpdateMessage::mLostFile,
                              UpdateMessage::mNoUpdateAvailable, UpdateMessage::mPasswordRequest};
    } else {
        pack_.ShowMessages = {UpdateMessage::mAskUpgrade, UpdateMessage::mConnLost, UpdateMessage::mLostFile,
                              UpdateMessage::mPasswordRequest};
    }
}

void SelfUpdate::AutomaticCheck() {
    SetMessages(false);
    CheckNewVersion();
}

void SelfUpdate::ManualCheck() {
    SetMessages(true);
    CheckNewVersion();
}

void SelfUpdate::CheckNewVersion() {
    // Only the simplified-Chinese language file, exactly so named, lets the
    // wizard follow the system's language.
    pack_.Wizard.Language = client_.LanguageFile == "mvchs.ini" ? WizardLanguage::wlAuto : WizardLanguage::wlEnglish;
    pack_.CheckUpdate();
}

} // namespace mv
