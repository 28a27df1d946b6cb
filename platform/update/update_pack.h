#pragma once
// The self-update pack: on a thread of its own it reads the signed update
// description over HTTP(S), compares its version with the program's as
// numbers, and when it is newer asks (if allowed), shows its wizard (if
// enabled), downloads the files, checks each against the SHA-256 the
// description gives, installs them beside the programs and asks the owner to
// restart. Nothing is installed unless the description's signature is valid
// under the configured public key and every file matches its hash.
//
// The pack never touches anything but its own files and the HTTP server; its
// questions and messages go through UpdateUi, whose methods run on the
// pack's thread (a window marshals them to its own thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mv {

// The pack's messages that its owner may allow.
enum class UpdateMessage {
    mAskUpgrade,          // the question before an update is installed
    mConnLost,            // the update server cannot be reached or the connection broke
    mLostFile,            // the description or a file is missing, damaged or not signed
    mNoUpdateAvailable,   // the installed version is the newest
    mPasswordRequest,     // the update server asks for a password
};

class UpdateMessageSet {
public:
    UpdateMessageSet() = default;
    UpdateMessageSet(std::initializer_list<UpdateMessage> messages) {
        for (auto m : messages) bits_ |= Bit(m);
    }
    bool Contains(UpdateMessage m) const { return (bits_ & Bit(m)) != 0; }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const UpdateMessageSet&) const = default;

private:
    static unsigned Bit(UpdateMessage m) { return 1u << static_cast<unsigned>(m); }
    unsigned bits_ = 0;
};

// wlAuto follows the system's language; only English texts are shipped, so
// both show English for now.
enum class WizardLanguage { wlAuto, wlEnglish };

struct UpdateWizardSettings {
    bool Enabled = false;
    WizardLanguage Language = WizardLanguage::wlEnglish;
};

// What is offered: shown in the question and the wizard.
struct UpdateOffer {
    std::string currentVersion;
    std::string newVersion;
    std::vector<std::string> notes;
    std::vector<std::string> files;
};

// Called on the pack's thread, never on the owner's.
class UpdateUi {
public:
    virtual ~UpdateUi() = default;
    // Only asked when mAskUpgrade is allowed; true installs.
    virtual bool AskUpgrade(const UpdateOffer& /*offer*/) { return false; }
    // The wizard, only when enabled: opened before the downloads, told of
    // their progress, and closed with the outcome.
    virtual void WizardBegin(const UpdateOffer& /*offer*/, WizardLanguage /*language*/) {}
    virtual void WizardProgress(const std::string& /*file*/, std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    virtual void WizardEnd(bool /*installed*/, const std::string& /*text*/) {}
    // A message the owner allowed.
    virtual void ShowMessage(UpdateMessage /*kind*/, const std::string& /*text*/) {}
    // The new files are in place: end this program and start the new one.
    virtual void RestartProgram() {}
};

enum class UpdateResult {
    None,        // no check has ended yet
    NoUpdate,    // the installed version is not older than the described one
    Declined,    // the user said no
    Installed,
    Failed,      // nothing was installed; LastError() says why
    Cancelled,
};

// How long each part of a check may take in all, however steadily its
// bytes trickle in; past it the check fails as a lost connection does.
struct UpdateTimeLimits {
    std::chrono::milliseconds description = std::chrono::minutes(2);  // the description and its signature
    std::chrono::milliseconds download = std::chrono::minutes(30);    // every file of the release
};

class UpdatePack {
public:
    explicit UpdatePack(UpdateTimeLimits limits = {});
    // Cancels a running check (its transfer stops at the next chance) without
    // waiting for its thread.
    ~UpdatePack();
    UpdatePack(const UpdatePack&) = delete;
    UpdatePack& operator=(const UpdatePack&) = delete;

    // Settings, read when a check starts.
    std::string InfoFileURL;      // the update description
    std::string VersionNumber;    // the running program's version
    UpdateWizardSettings Wizard;
    UpdateMessageSet ShowMessages;
    std::string PublicKey;        // hex Ed25519 key the description must be signed with
    std::string InstallFolder;    // where the programs lie, with a trailing "/"
    std::shared_ptr<UpdateUi> Ui;

    // Starts a check on its own thread and returns at once. A check asked for
    // while one runs does nothing (returns false). Each check first removes
    // the staged files a killed download left in InstallFolder.
    bool CheckUpdate();

    bool Busy() const;
    // For owners that must know the end (tests, an orderly exit).
    bool WaitUntilIdle(std::chrono::milliseconds timeout) const;
    UpdateResult LastResult() const;
    std::string LastError() const;

    struct State;

private:
    UpdateTimeLimits limits_;
    std::shared_ptr<State> state_;
};

} // namespace mv
