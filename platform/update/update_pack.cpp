/*
 * Runs one update check at a time on a detached thread. CheckUpdate marks the shared State busy
 * and hands the thread an UpdateJob that holds copies of the pack's settings, so changing the pack
 * afterwards does not affect a running check. The job fetches, verifies and parses the
 * description, compares version numbers, optionally asks the user, stages every file and only then
 * commits them. Each failure travels as a CheckFailure up to Run. Run records the result and error
 * in State, clears busy and wakes WaitUntilIdle. The destructor only raises the cancel flag that
 * every fetch request carries.
 */
#include "platform/update/update_pack.h"

#include "platform/update/http_fetch.h"
#include "platform/update/release_signature.h"
#include "platform/update/staged_file.h"
#include "platform/update/update_description.h"
#include "platform/update/version_number.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace mv {

// Owned jointly by the pack and the running job through shared_ptr, so the job can finish after
// the pack is gone. The mutex guards busy, lastResult and lastError. The cancel flag is atomic and
// is set without the lock.
struct UpdatePack::State {
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    bool busy = false;
    UpdateResult lastResult = UpdateResult::None;
    std::string lastError;
    std::atomic<bool> cancel {false};
};

namespace {

// The largest file a release may hold; the description gives the exact size.
constexpr std::uint64_t MaxReleaseFileSize = 512ull * 1024 * 1024;
constexpr std::size_t MaxSignatureSize = 1024;

// A check that ends without installing: the result, the message kind that
// may tell the user and the text.
struct CheckFailure {
    UpdateResult result;
    UpdateMessage message;
    std::string text;
};

// Cancelled never arrives here because Check handles it first. TooLarge and every other unnamed
// outcome fall to mLostFile.
UpdateMessage MessageFor(FetchOutcome outcome) {
    switch (outcome) {
    case FetchOutcome::ConnectionFailed:
    case FetchOutcome::TimedOut: return UpdateMessage::mConnLost;
    case FetchOutcome::PasswordRequired: return UpdateMessage::mPasswordRequest;
    default: return UpdateMessage::mLostFile;
    }
}

// Keeps everything up to and including the last slash, so "a/b/desc.txt" gives "a/b/". With no
// slash, npos + 1 wraps to 0 and the result is empty.
std::string FolderOf(const std::string& url) { return url.substr(0, url.rfind('/') + 1); }

std::string Counted(long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// "2 minutes", "3 seconds", "1500 ms".
std::string DurationText(std::chrono::milliseconds limit) {
    // Picks the largest whole unit: 120000 gives "2 minutes", 90000 gives "90 seconds" and 1500
    // gives "1500 ms". Zero divides by 60000 and gives "0 minutes".
    const long long ms = limit.count();
    if (ms % 60000 == 0) return Counted(ms / 60000, "minute");
    if (ms % 1000 == 0) return Counted(ms / 1000, "second");
    return std::to_string(ms) + " ms";
}

std::chrono::steady_clock::time_point DeadlineIn(std::chrono::milliseconds limit) {
    return std::chrono::steady_clock::now() + limit;
}

// One check, on the pack's thread, over a copy of the settings taken when it
// was started.
class UpdateJob {
public:
    // A pack without a Ui gets a default UpdateUi whose AskUpgrade returns false. With mAskUpgrade
    // allowed, such a check therefore always ends Declined.
    UpdateJob(const UpdatePack& pack, const UpdateTimeLimits& limits, std::shared_ptr<UpdatePack::State> state)
        : url_(pack.InfoFileURL), version_(pack.VersionNumber), wizard_(pack.Wizard),
          messages_(pack.ShowMessages), publicKey_(pack.PublicKey), folder_(pack.InstallFolder), limits_(limits),
          ui_(pack.Ui ? pack.Ui : std::make_shared<UpdateUi>()), state_(std::move(state)) {}

    // Only a Failed result is shown to the user. Cancelled, NoUpdate, Declined and Installed are
    // just stored. Every path ends in the locked block below.
    void Run() {
        UpdateResult result;
        std::string error;
        try {
            result = CheckAndInstall();
        } catch (const CheckFailure& failure) {
            result = failure.result;
            error = failure.text;
            if (result == UpdateResult::Failed) TellQuietly(failure.message, failure.text);
        } catch (const std::exception& e) {
            // Nothing may escape the thread; whatever broke, nothing was committed
            // that a later step depends on.
            result = UpdateResult::Failed;
            error = e.what();
            TellQuietly(UpdateMessage::mLostFile, error);
        }
        // State is written only after all UI calls, so a true WaitUntilIdle means the wizard and
        // the messages are already done.
        std::lock_guard lock(state_->mutex);
        state_->lastResult = result;
        state_->lastError = error;
        state_->busy = false;
        state_->idle.notify_all();
    }

private:
    UpdateResult CheckAndInstall() {
        // Leftovers are removed before the key and address checks, so even a misconfigured check
        // clears them.
        if (!folder_.empty()) RemoveStagedLeftovers(folder_);
        // The key is checked before any network traffic.
        if (!IsReleasePublicKey(publicKey_))
            Fail(UpdateMessage::mLostFile, "No valid public key for updates is configured; updates are not installed");
        if (url_.empty()) Fail(UpdateMessage::mLostFile, "No update address is configured");
        const UpdateDescription description = FetchDescription();
        // A version that does not parse counts as 0, so any described version above 0 is offered.
        // Equal numbers give NoUpdate, and "1.5" beats "1.42".
        const double installed = ParseVersionNumber(version_).value_or(0);
        if (description.versionNumber <= installed) {
            Tell(UpdateMessage::mNoUpdateAvailable, "No update is available: version " + version_ + " is the newest.");
            return UpdateResult::NoUpdate;
        }
        const UpdateOffer offer = OfferOf(description);
        // When mAskUpgrade is not allowed, the update installs without asking.
        if (messages_.Contains(UpdateMessage::mAskUpgrade) && !ui_->AskUpgrade(offer)) return UpdateResult::Declined;
        if (wizard_.Enabled) ui_->WizardBegin(offer, wizard_.Language);
        // A failure closes the wizard with its text before it is rethrown to Run.
        try {
            Install(description);
        } catch (const CheckFailure& failure) {
            if (wizard_.Enabled) ui_->WizardEnd(false, failure.text);
            throw;
        }
        if (wizard_.Enabled) ui_->WizardEnd(true, "Version " + description.version + " is installed. The program restarts now.");
        ui_->RestartProgram();
        return UpdateResult::Installed;
    }

    // Marked noreturn, so callers such as FetchDescription's catch need no return statement after
    // it.
    [[noreturn]] void Fail(UpdateMessage message, const std::string& text) {
        throw CheckFailure {UpdateResult::Failed, message, text};
    }

    void Tell(UpdateMessage message, const std::string& text) {
        if (messages_.Contains(message)) ui_->ShowMessage(message, text);
    }

    // Run calls this from its handlers. Swallowing a throwing ShowMessage keeps any exception from
    // leaving the thread.
    void TellQuietly(UpdateMessage message, const std::string& text) noexcept {
        try {
            Tell(message, text);
        } catch (...) {
        }
    }

    // A whole small file of the description into memory, by its deadline.
    std::string FetchText(const std::string& url, std::size_t maxBytes,
                          std::chrono::steady_clock::time_point deadline) {
        std::string body;
        FetchRequest request;
        request.url = url;
        request.maxBytes = maxBytes;
        // The sink always accepts the piece; the size bound is left to maxBytes.
        request.sink = [&](std::string_view piece) { body.append(piece); return true; };
        request.cancel = &state_->cancel;
        request.deadline = deadline;
        FetchResult fetched = HttpFetch(request);
        // The timeout text names the description limit. The signature fetch gets it too, because
        // both share one deadline.
        if (fetched.outcome == FetchOutcome::TimedOut)
            fetched.error = "The update description " + url_ + " did not arrive within " +
                            DurationText(limits_.description) + "; the update check gave up";
        Check(fetched);
        return body;
    }

    // Cancelled keeps its own result, so Run records it without showing a message. Every other
    // failed outcome becomes Failed.
    void Check(const FetchResult& fetched) {
        if (fetched.outcome == FetchOutcome::Ok) return;
        if (fetched.outcome == FetchOutcome::Cancelled)
            throw CheckFailure {UpdateResult::Cancelled, UpdateMessage::mConnLost, fetched.error};
        Fail(MessageFor(fetched.outcome), fetched.error);
    }

    UpdateDescription FetchDescription() {
        // One deadline covers both the text and the signature.
        const auto deadline = DeadlineIn(limits_.description);
        const std::string text = FetchText(url_, MaxDescriptionSize, deadline);
        std::string signature = FetchText(url_ + ".sig", MaxSignatureSize, deadline);
        // Trailing LF, CR and blanks are stripped from the signature only. The text is verified
        // exactly as it arrived.
        while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r' || signature.back() == ' '))
            signature.pop_back();
        if (!VerifyRelease(publicKey_, text, signature))
            Fail(UpdateMessage::mLostFile, "The update description " + url_ + " is not signed with the configured key");
        try {
            // Parsing happens only after verification, so text without a valid signature is never
            // parsed.
            return ParseUpdateDescription(text);
        } catch (const DescriptionError& e) {
            Fail(UpdateMessage::mLostFile, e.what());
        }
    }

    // Files are listed by name in description order. The current version is the owner's string,
    // unparsed.
    UpdateOffer OfferOf(const UpdateDescription& description) const {
        UpdateOffer offer {version_, description.version, description.notes, {}};
        for (const auto& f : description.files) offer.files.push_back(f.name);
        return offer;
    }

    // Every file is downloaded and checked before the first one replaces
    // anything; a file that then cannot be put in place (a folder by its
    // name, say) takes back the files put in before it, so a failed install
    // leaves the program folder as it was.
    void Install(const UpdateDescription& description) {
        // Kept in description order, so staged[i] belongs to description.files[i].
        std::vector<std::unique_ptr<StagedFile>> staged;
        const auto deadline = DeadlineIn(limits_.download);
        // With no files listed, nothing is downloaded, and the check still ends Installed and
        // restarts.
        for (const auto& entry : description.files) staged.push_back(Download(entry, deadline));
        for (std::size_t i = 0; i < staged.size(); ++i) {
            // The mode is read from the file about to be replaced, before Commit replaces it.
            if (staged[i]->Commit(ModeFor(description.files[i], staged[i]->TargetPath()))) continue;
            // errno is read as it stands right after Commit returned false.
            std::string text = "Cannot install " + staged[i]->TargetPath() + ": " + std::strerror(errno);
            std::string notBack;
            // j runs from i-1 down to 0, taking files back in reverse order of commit. For i == 0
            // the loop does not run.
            for (std::size_t j = i; j-- > 0;)
                if (!staged[j]->Revert()) notBack += " " + staged[j]->OldPath();
            SyncFolder(folder_);
            text += notBack.empty() ? "; nothing was installed"
                                    : "; the old files could not all be put back, they are kept as" + notBack;
            Fail(UpdateMessage::mLostFile, text);
        }
        // Release is called only after every commit has succeeded.
        for (const auto& file : staged) file->Release();
        SyncFolder(folder_);
    }

    std::unique_ptr<StagedFile> Download(const UpdateFileEntry& entry, std::chrono::steady_clock::time_point deadline) {
        std::unique_ptr<StagedFile> file;
        try {
            file = std::make_unique<StagedFile>(folder_, entry.name);
        } catch (const std::runtime_error& e) {
            Fail(UpdateMessage::mLostFile, e.what());
        }
        Sha256 hash;
        FetchRequest request;
        request.url = FolderOf(url_) + entry.name;
        // The declared size caps the transfer, so a body longer than declared ends TooLarge. A
        // body of 1000 bytes declared as 999 is refused. A shorter body is caught only by the hash
        // compare.
        request.maxBytes = std::min(entry.size, MaxReleaseFileSize);
        // Each piece is hashed and then handed to the staged file. Write's result is returned to
        // the fetch.
        request.sink = [&](std::string_view piece) {
            hash.Add(piece.data(), piece.size());
            return file->Write(piece);
        };
        if (wizard_.Enabled)
            request.progress = [&](std::uint64_t done) { ui_->WizardProgress(entry.name, done, entry.size); };
        request.cancel = &state_->cancel;
        request.deadline = deadline;
        FetchResult fetched = HttpFetch(request);
        if (fetched.outcome == FetchOutcome::TooLarge) fetched.error = entry.name + " is larger than its release says";
        if (fetched.outcome == FetchOutcome::TimedOut)
            fetched.error = "The update's files did not arrive within " + DurationText(limits_.download) +
                            "; nothing was installed";
        Check(fetched);
        if (!file->Finish()) Fail(UpdateMessage::mLostFile, "Cannot store " + file->StagePath());
        // A plain string compare, so the description's hex and FinishHex must use the same letter
        // case.
        if (hash.FinishHex() != entry.sha256)
            Fail(UpdateMessage::mLostFile, entry.name + " does not match its release; nothing was installed");
        return file;
    }

    // Keeps all mode bits of an existing target, otherwise uses 0644. Program files also get
    // execute for all, so a new program is 0755 and an existing 0600 program becomes 0711.
    static mode_t ModeFor(const UpdateFileEntry& entry, const std::string& target) {
        struct stat st {};
        mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        if (entry.program) mode |= 0111;
        return mode;
    }

    const std::string url_;
    const std::string version_;
    const UpdateWizardSettings wizard_;
    const UpdateMessageSet messages_;
    const std::string publicKey_;
    const std::string folder_;
    const UpdateTimeLimits limits_;
    const std::shared_ptr<UpdateUi> ui_;
    const std::shared_ptr<UpdatePack::State> state_;
};

} // namespace

UpdatePack::UpdatePack(UpdateTimeLimits limits) : limits_(limits), state_(std::make_shared<State>()) {}

// Does not wait. A running job keeps State alive through its own shared_ptr and sees the flag
// through its fetch requests.
UpdatePack::~UpdatePack() { state_->cancel = true; }

bool UpdatePack::CheckUpdate() {
    {
        // busy is set under the lock before the thread exists, so a second call in the meantime
        // returns false.
        std::lock_guard lock(state_->mutex);
        if (state_->busy) return false;
        state_->busy = true;
    }
    // The HTTP library is loaded by the first check, here on the caller's
    // thread, not by every start of the program.
    PrepareHttpFetch();
    // The thread holds the job and the shared state, not the pack, so the
    // owner may go away while it runs.
    auto job = std::make_shared<UpdateJob>(*this, limits_, state_);
    try {
        std::thread([job] { job->Run(); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(state_->mutex);
        state_->busy = false;
        return false;
    }
    return true;
}

bool UpdatePack::Busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->busy;
}

// Also true at once when no check is running, including before the first one.
bool UpdatePack::WaitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [&] { return !state_->busy; });
}

// Stays None until the first check ends. While a new check runs, it still reports the previous
// one.
UpdateResult UpdatePack::LastResult() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastResult;
}

std::string UpdatePack::LastError() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastError;
}

} // namespace mv
