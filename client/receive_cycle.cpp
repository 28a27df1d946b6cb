#include "client/receive_cycle.h"

#include "client/client.h"
#include "client/configuration.h"
#include "client/file_classification.h"
#include "client/program_runs.h"
#include "client/transfer_failures.h"
#include "platform/background_moves.h"
#include "platform/ftp/ftp_client.h"
#include "platform/local_files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <vector>

namespace mv {

namespace {

// The pair number appended to a folder key; the first pair has none.
std::string PairKey(const char* key, int pair) {
    return pair == 0 ? std::string(key) : std::string(key) + std::to_string(pair);
}

// SIZE is asked in binary, since servers refuse it in ASCII; a failure here
// is not caught: a broken connection ends the cycle.
std::int64_t RemoteSize(Client& client, const std::string& remotePath) {
    FtpClient& ftp = *client.FtpClient;
    if (IsBinaryTransfer(client.Config)) return ftp.Size(remotePath);
    ftp.SetTransferType(FtpTransferType::Binary);
    std::int64_t size = ftp.Size(remotePath);
    ftp.SetTransferType(FtpTransferType::Ascii);
    return size;
}

// A leftover download of an earlier cycle is removed; one that cannot be
// removed is stepped around with "!".
std::string FreeTemporaryPath(Client& client, const std::string& name) {
    std::string path = client.ExeFolder() + "TMP/" + name;
    while (FileExists(path)) {
        if (DeleteFile(path)) continue;
        client.Log.Error("Delete ExistsTmp File Failed!!!->" + name);
        if (IsFileLocked(path)) {
            client.Log.Error("ExistsTmp File Locked!!!->" + name);
            RequestRestart(client);
        }
        path += "!";
    }
    return path;
}

// A name shown in an error line without the bytes that would break the line.
std::string Printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) out += (c < 0x20) ? '?' : static_cast<char>(c);
    return out;
}

struct ReceivedFile {
    std::string name;
    std::string remotePath;
    std::int64_t size = -1;
    FileClassification classification;
};

// A data connection that ends early but is answered 226 looks whole to the
// FTP layer; only the size the server gave tells. In ASCII the line ends
// may change on the way, so the sizes differ by design and say nothing.
void CheckDownloadedSize(const Client& client, const ReceivedFile& file, std::int64_t written) {
    if (!IsBinaryTransfer(client.Config) || file.size < 0 || written == file.size) return;
    throw ETransferFault("Download size mismatch: the server has " + std::to_string(file.size) +
                         " bytes, got " + std::to_string(written) + ".");
}

void WriteDownloadTransferLine(Client& client, const ReceivedFile& file) {
    client.Log.WriteTransferLine(LogTimeStamp() + "Download File->" + file.name +
                                 " FileSize:" + std::to_string(file.size) +
                                 " Sender:" + file.classification.Sender +
                                 " Receiver:" + file.classification.Receiver +
                                 " Type:" + file.classification.MessageType);
}

// A file whole in TMP, with its transfer line written, that a thread of its
// own flushes and renames into the inbox while the next files download: on
// small files the wait for the disk would otherwise double the time per
// file. Its DELE waits until it is on disk under its inbox name.
struct InboxMove {
    ReceivedFile file;
    std::string tempPath;
    std::string target;
    std::future<bool> moved;
};

// Download into TMP and classify. False, with its lines, when the download
// failed; the file then stays on the server for the next cycle.
bool DownloadIntoTmp(Client& client, ReceivedFile& file, const std::string& tempPath) {
    try {
        CheckDownloadedSize(client, file, client.FtpClient->Get(file.remotePath, tempPath, false));
        try {
            file.classification = ClassifyFile(file.name, tempPath, TransferDirection::Receive);
        } catch (...) {
            file.classification = {"UNKNOWN", "UNKNOWN", "UNKNOWN"};
            client.Log.WriteLogLine(LogTimeStamp() + "ERROR!:Open Local File ERROR!!!");
        }
        return true;
    } catch (const std::exception& failure) {
        client.Log.Error("Download File Failed!!!->" + file.name);
        WriteExceptionLine(client, failure);
    } catch (...) {
        client.Log.Error("Download File Failed!!!!->" + file.name);
    }
    // A download that broke off leaves a part of the file, of no use to
    // anyone: on a full TMP folder it would hold the space every later
    // file of the pair needs.
    DeleteFile(tempPath);
    return false;
}

// The transfer line is written when the file is whole but not yet under
// its inbox name: the transfer log is the only record of which file
// arrived, so no moment (a kill included) leaves a file in the inbox
// without its line. A line that cannot be written keeps the file out of
// the inbox and on the server.
void DropUnrecorded(Client& client, const ReceivedFile& file, const std::string& tempPath,
                    const std::exception& failure) {
    client.Log.Error("Download File Failed!!!->" + file.name);
    WriteExceptionLine(client, failure);
    DeleteFile(tempPath);
}

bool RecordDownload(Client& client, const ReceivedFile& file, const std::string& tempPath) {
    try {
        WriteDownloadTransferLine(client, file);
        return true;
    } catch (const std::exception& failure) {
        DropUnrecorded(client, file, tempPath, failure);
        return false;
    }
}

// Copies TMP's file into the inbox (another file system, or a rename that
// failed) and deletes it from TMP; true once the copy is on disk.
bool CopyIntoInbox(Client& client, const ReceivedFile& file, const std::string& tempPath,
                   const std::string& target, const std::function<void()>& beforeRename = {}) {
    if (!CopyFileReplacing(tempPath, target, true, beforeRename)) {
        client.Log.Error("Copy File From Tmp Failed!!!->" + file.name);
        return false;
    }
    if (!DeleteFile(tempPath)) client.Log.Error("Delete Tmp File Failed!!!->" + file.name);
    return true;
}

// DELE once the file is in the inbox; false when it must not be logged as
// received.
bool DeleteOnServer(Client& client, const ReceivedFile& file) {
    try {
        client.FtpClient->Delete(file.remotePath);
    } catch (const std::exception& failure) {
        client.Log.Error("Delete File Failed!!!->" + file.name);
        WriteExceptionLine(client, failure);
        return false;
    } catch (...) {
        client.Log.Error("Delete File Failed!!!!->" + file.name);
    }
    return true;
}

// One folder pair's files, each downloaded, moved into the inbox, deleted
// on the server and logged. A few files may be on their way into the inbox
// while the next downloads; each goes from the server once it is on disk,
// and FinishMoves waits for them all.
class FolderReceipt {
public:
    FolderReceipt(Client& client, const std::string& remoteFolder, const std::string& localFolder)
        : client_(client), remoteFolder_(remoteFolder), localFolder_(localFolder) {}

    // One "-" line of the listing.
    void Receive(const std::string& line) {
        ReceivedFile file;
        file.name = FileNameFromListing(line);
        if (IsUnsafeRemoteName(file.name)) {
            client_.Log.Error("Unsafe Remote File Name Skipped!!!->" + Printable(file.name));
            return;
        }
        file.remotePath = remoteFolder_ + "/" + file.name;
        file.size = RemoteSize(client_, file.remotePath);
        client_.ExpectedSize = file.size;
        // The sooner a file that is on disk goes from the server, the less
        // a cycle cut short during this download leaves to come again; a
        // long download, or one of unknown length, waits until none is left.
        const bool small = file.size >= 0 && file.size <= kSmallFileBytes;
        FinishMoves(small ? Wait::No : Wait::ForAll);

        const std::string target = FreeTarget(localFolder_ + "/" + file.name);
        const std::string tempPath = FreeTemporaryPath(client_, file.name);
        client_.Log.Info("Start Download File->" + file.name);

        if (!DownloadIntoTmp(client_, file, tempPath)) return;
        if (CanRenameInto(tempPath, target)) {
            if (!RecordDownload(client_, file, tempPath)) return;
            // The file itself becomes the inbox file, flushed first, so no
            // second copy is written.
            moving_.push_back({file, tempPath, target, mover_.Move(tempPath, target)});
            if (moving_.size() >= kMostOnTheirWay) FinishMoves(Wait::ForTheFirst);
            return;
        }
        bool copied = false;
        try {
            copied = CopyIntoInbox(client_, file, tempPath, target,
                                   [&] { WriteDownloadTransferLine(client_, file); });
        } catch (const std::exception& failure) {  // the transfer line could not be written
            DropUnrecorded(client_, file, tempPath, failure);
        }
        if (copied) Delivered(file);
    }

    enum class Wait { No, ForTheFirst, ForAll };

    // The files on their way into the inbox that are there (waiting as
    // told), in the order they came; also when the cycle breaks off, since
    // whatever is on disk in the inbox must go from the server.
    void FinishMoves(Wait wait) {
        while (!moving_.empty()) {
            const bool ready = moving_.front().moved.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            if (!ready && wait == Wait::No) return;
            if (!ready) mover_.Flush();
            if (wait == Wait::ForTheFirst) wait = Wait::No;
            InboxMove move = std::move(moving_.front());
            moving_.pop_front();
            if (move.moved.get() || CopyIntoInbox(client_, move.file, move.tempPath, move.target))
                Delivered(move.file);
        }
    }

    int Received() const { return count_; }

private:
    // Files go to disk in rounds of eight while the next eight download.
    // Files in the inbox but still on the server come again after a kill,
    // so no more are on their way.
    static constexpr std::size_t kFilesPerFlush = 8;
    static constexpr std::size_t kMostOnTheirWay = 2 * kFilesPerFlush;
    static constexpr std::int64_t kSmallFileBytes = 1 << 20;

    // On disk in the inbox: the file goes from the server, and counts as
    // received even when the server refuses that.
    void Delivered(const ReceivedFile& file) {
        ++count_;
        if (DeleteOnServer(client_, file)) client_.Log.Info("Success Download File->" + file.name);
    }

    // A name taken in the inbox, or by a file on its way there, gets "!".
    std::string FreeTarget(std::string path) const {
        auto taken = [&] {
            return FileExists(path) || std::any_of(moving_.begin(), moving_.end(),
                                                   [&](const InboxMove& m) { return m.target == path; });
        };
        while (taken()) path += "!";
        return path;
    }

    Client& client_;
    const std::string& remoteFolder_;
    const std::string& localFolder_;
    BackgroundMoves mover_{kFilesPerFlush};
    std::deque<InboxMove> moving_;
    int count_ = 0;
};

// A copy into the inbox is made under a hidden work name and renamed into
// place when whole; one that a killed run left behind is only a part of a
// file, never delivered, so it goes.
void RemovePartialCopies(Client& client, const std::string& localFolder) {
    for (const std::string& name : RemoveLeftoverWorkFiles(localFolder))
        client.Log.Info("Removed Partial Copy->" + Printable(name));
}

} // namespace

std::string FileNameFromListing(const std::string& line) {
    std::string text = line;
    for (int field = 0; field < 8; ++field) {
        auto blank = text.find(' ');
        if (blank != std::string::npos) text.erase(0, blank + 1);
        auto first = text.find_first_not_of(' ');
        text.erase(0, first == std::string::npos ? text.size() : first);
    }
    while (true) {
        auto slash = text.find('/');
        if (slash == std::string::npos) break;
        text.erase(0, slash + 1);
    }
    return text;
}

bool IsUnsafeRemoteName(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void ReceiveFolder(Client& client, const std::string& remoteFolder, const std::string& localFolder) {
    RemovePartialCopies(client, localFolder);
    FtpClient& ftp = *client.FtpClient;
    std::string loginFolder;
    try {
        loginFolder = ftp.RetrieveCurrentDir();
    } catch (...) {
        client.Log.Error("Get RetrieveCurrentDir ERROR!!!");
        RequestRestart(client);
        return;
    }
    try {
        ftp.ChangeDir(remoteFolder);
        ftp.ChangeDir(loginFolder);
    } catch (...) {
        client.Log.Error("RemoteOutPath->" + remoteFolder + " Not Exist!!!");
        return;
    }
    std::vector<std::string> listing;
    try {
        listing = ftp.List(remoteFolder + "/*.*");
    } catch (...) {
        client.Log.Error("FTP LIST Failed!!!");
        RequestRestart(client);
        return;
    }
    client.View().ProcessEvents();

    FolderReceipt receipt(client, remoteFolder, localFolder);
    try {
        for (const std::string& line : listing) {
            if (client.CloseRequested) break;  // the program closes: no further file starts
            if (line.empty() || line[0] != '-') continue;
            receipt.Receive(line);
        }
        receipt.FinishMoves(FolderReceipt::Wait::ForAll);
    } catch (...) {
        receipt.FinishMoves(FolderReceipt::Wait::ForAll);
        throw;
    }
    const int count = receipt.Received();
    if (client.CloseRequested) return;  // the pair ends here, as after a failure

    try {
        ftp.List(remoteFolder + "/*.*");
    } catch (...) {
        client.Log.Error("FTP LIST Failed!!!!");
        RequestRestart(client);
    }
    RunConfiguredProgram(client, ProgramRunSide::AfterReceiving);
    client.Log.Info("End Receive!");
    if (count > 0)
        client.Log.WriteLogLineWithBox(LogTimeStamp() + "INFO:Total Receive " + std::to_string(count) + " Files!");
}

void ReceiveFiles(Client& client) {
    client.Log.Info("Begin Receive......");
    for (int pair = 0; pair <= 9 && !client.CloseRequested; ++pair) {
        const std::string local = client.IniFile->ReadString("Options", PairKey("LocalInPath", pair));
        const std::string remote = client.IniFile->ReadString("Options", PairKey("RemoteOutPath", pair));
        if (local.empty() || remote.empty()) continue;
        client.Log.Info("Now Receive From FTP Dir:" + remote);
        ReceiveFolder(client, remote, local);
    }
}

} // namespace mv
