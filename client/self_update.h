#pragma once
// The client's side of the self-update: which update description to ask
// for, when to check, and with which wizard and messages. The pack
// (platform/update) does the checking on a thread of its own; nothing here
// waits for it.
//
// The update addresses and the release key belong to the installation, not
// to the user's settings: they are read from "Upgrade.ini" beside the
// program, section [Upgrade]:
//
//   InternetAddress  the description on the Internet
//                    (default http://update.marvolt.example/marvolt/mvupdate.txt)
//   PrivateAddress   the description in the centre's private network
//                    (default http://update.edi-centre.lan/marvolt/mvupdate.txt)
//   PrivatePrefix    the first seven characters of a [Options] Host in that
//                    network (default 192.168)
//   PublicKey        the hex Ed25519 key releases are signed with (no default:
//                    without it no update is ever installed)

#include "platform/update/update_pack.h"

#include <string>

namespace mv {

class Client;
class TIniFile;

inline constexpr const char* kUpdateSettingsFileName = "Upgrade.ini";

struct UpdateInstallation {
    std::string internetAddress = "http://update.marvolt.example/marvolt/mvupdate.txt";
    std::string privateAddress = "http://update.edi-centre.lan/marvolt/mvupdate.txt";
    std::string privatePrefix = "192.168";
    std::string publicKey;
};

// The installation's settings; a missing file or key gives the default.
UpdateInstallation ReadUpdateInstallation(const std::string& exeFolder);

// The address of the description for a server host as the settings file
// holds it.
std::string UpdateAddressFor(const std::string& ftpHost, const UpdateInstallation& installation);

// The pack as the main window carries it (auAutoUpgrader1), with the
// client's rules around it.
class SelfUpdate {
public:
    explicit SelfUpdate(Client& client);

    UpdatePack& Pack() { return pack_; }
    void SetUi(std::shared_ptr<UpdateUi> ui) { pack_.Ui = std::move(ui); }

    // At start-up, after the work folders: the address follows [Options]
    // Host as the start-up's settings object reads it; a server changed
    // later takes effect at the next start.
    void ChooseUpdateAddress(const TIniFile& iniFile);
    // At every start-up, before a check can begin: a download killed with
    // its program left its staged files beside the programs.
    void RemoveDownloadLeftovers();
    // At start-up, when [System] AutoUpgrade is "1" outside the automatic
    // mode (the start-up has decided and logged that).
    void AutomaticCheck();
    // The "Check New Version" command, once it has closed the session.
    void ManualCheck();
    // Sets the wizard language and starts the pack's check; returns at once.
    void CheckNewVersion();

private:
    void SetMessages(bool tellNoUpdate);

    Client& client_;
    UpdatePack pack_;
};

} // namespace mv
