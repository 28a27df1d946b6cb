#include "client/receive_cycle.h"

#include "client/client.h"
#include "client/configuration.h"
#include "client/file_classification.h"
#include "client/ftp_session.h"
#include "client/listing_line.h"
#include "client/program_runs.h"
#include "client/remote_size.h"
#include "client/transfer_failures.h"
#include "client/work_folders.h"
#include "platform/ascii_text.h"
#include "platform/ftp/ftp_client.h"
#include "platform/line_ends.h"
#include "platform/local_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace mv {

namespace {

// The pair number appended to a folder key; the first pair has none.
std::string PairKey(const char* key, int pair) {
    return pair == 0 ? std::string(key) : std::string(key) + std::to_string(pair);
}

struct ReceivedFile {
    std::string name;
    std::string shown;  // the name as every line writes it
    std::string remotePath;
    std::int64_t size = -1;      // SIZE's answer, for the transfer line
    std::int64_t expected = -1;  // SIZE's, else the listing's, else the 150's; -1: not known
    FileClassification classification;
};

// A leftover download of an earlier cycle is removed; one that cannot be
// removed is stepped around with "!". A folder of that name is no leftover
// download: it is stepped around without a line.
std::string FreeTemporaryPath(Client& client, const ReceivedFile& file) {
    std::string path = client.ExeFolder() + "TMP/" + file.name;
    while (NameTaken(path)) {
        if (DeleteFile(path)) continue;
        if (DirectoryExists(path)) {
            path += "!";
            continue;
        }
        client.Log.Error("Delete ExistsTmp File Failed!!!->" + file.shown);
        if (IsFileLocked(path)) {
            client.Log.Error("ExistsTmp File Locked!!!->" + file.shown);
            RequestRestart(client);
        }
        path += "!";
    }
    return path;
}

// A download that goes on this far past twice the server's size in ASCII
// is no file the server converted but one it sends without end.
constexpr std::int64_t kAsciiSlack = 64 * 1024;

// Room every download leaves on the file system of TMP, whatever size the
// server told: it stops before it takes more, so a server that sends
// without end, or whose size lies, never fills the disk that holds the
// logs and the other downloads.
constexpr std::int64_t kTmpRoomLeft = 64 * 1024 * 1024;

// Before a RETR: a file whose size is known and cannot fit beside that
// room is not fetched at all. A size not known (-1) passes; the bytes as
// they come are held to CheckRoomInTmp.
void CheckSizeFitsTmp(const Client& client, const std::string& shown, std::int64_t size) {
    const std::int64_t free = FreeBytes(client.ExeFolder() + "TMP");
    if (size < 0 || free < 0 || size <= free - kTmpRoomLeft) return;
    throw std::runtime_error("The file " + shown + " of " + std::to_string(size) + " bytes would leave less than " +
                             std::to_string(kTmpRoomLeft >> 20) + " MiB free on the file system of TMP, which has " +
                             std::to_string(free) + " bytes free.");
}

// Every download into TMP calls this before it writes a chunk: the size
// told may lie or be unknown, in ASCII the bytes may come to more than it,
// and other files may take room meanwhile.
void CheckRoomInTmp(const Client& client, std::int64_t more) {
    const std::int64_t free = FreeBytes(client.ExeFolder() + "TMP");
    if (free >= 0 && free - more < kTmpRoomLeft)
        throw EFtpError("The file from the FTP server would leave less than " + std::to_string(kTmpRoomLeft >> 20) +
                        " MiB free on the file system of TMP.");
}

// What a download is held to while its bytes come, and checked against
// once they are in.
class DownloadCheck final : public TransferWatch {
public:
    // `binary`: the download runs in TYPE I (the configured type, or the
    // binary copy that proves an ASCII one).
    DownloadCheck(const Client& client, ReceivedFile& file, bool binary)
        : client_(client), file_(file), binary_(binary) {}

    // Where neither SIZE nor the listing told the size, the reply that
    // opens the download may.
    void Opened(const FtpReply& opening) override {
        if (file_.expected < 0) file_.expected = SizeFromOpeningReply(opening);
    }

    void Passing(std::string_view chunk) override {
        const auto n = static_cast<std::int64_t>(chunk.size());
        if (file_.expected >= 0 && n > Bound() - arrived_)
            throw EFtpError("The file from the FTP server is longer than " + std::to_string(Bound()) + " bytes.");
        CheckRoomInTmp(client_, n);
        arrived_ += n;
        if (!binary_) lineEnds_.Add(chunk);
    }

    // A data connection that ends early but is answered 226 looks whole to
    // the FTP layer; only the size the server gave tells. In binary the
    // bytes are the file's. In ASCII the server sends the file as it is, or
    // with a CR put before every LF, or only before each LF that has none,
    // and this client turns nothing back. Most whole files come as exactly
    // their size, or as their size and one CR more for each CR LF that came
    // (and then do not end in a CR whose LF is missing): true. A file with
    // both CR LF and lone LF ends from the third server comes in between,
    // as does a file that really ends in a lone CR: false where the count
    // lies above the size by no more than the CR LF pairs that came, and
    // only the server's bytes can tell (ProveAsciiCopy). Any other count
    // fails. A converted file cut at exactly its size is the one cut no
    // count tells.
    bool CheckWhole(std::int64_t written) const {
        if (file_.expected < 0 || written == file_.expected) return true;
        // Taken from the bytes, not added to the size: a size near the top
        // of the range would overflow.
        const std::int64_t withoutCrs = written - lineEnds_.CrLfPairs();
        if (!binary_ && withoutCrs == file_.expected && !lineEnds_.EndsInCr()) return true;
        if (!binary_ && written > file_.expected && withoutCrs <= file_.expected) return false;
        throw SizeMismatch(written);
    }

    // No restart is asked for: a fresh start brings the same count.
    std::runtime_error SizeMismatch(std::int64_t written) const {
        return std::runtime_error("Download size mismatch: the server has " + std::to_string(file_.expected) +
                                  " bytes, got " + std::to_string(written) + ".");
    }

private:
    // A server that sends on past the file's size would fill the disk of
    // TMP. In binary the file is exactly its size; in ASCII the conversion
    // at most doubles it, so a little more than twice the size is a bound
    // no whole file reaches. A size whose double is past the largest count
    // (a server's lie, or near the top of the range) has that count as
    // its bound.
    std::int64_t Bound() const {
        if (binary_) return file_.expected;
        constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
        if (file_.expected > (kLargest - kAsciiSlack) / 2) return kLargest;
        return 2 * file_.expected + kAsciiSlack;
    }

    const Client& client_;
    ReceivedFile& file_;
    const bool binary_;
    std::int64_t arrived_ = 0;
    LineEndCount lineEnds_;
};

// An ASCII copy whose count lies between the forms is proved against the
// server's bytes: the file once more in TYPE I, into TMP beside it, must
// come as exactly the server's size, and the ASCII copy must be those bytes
// with a CR put before LFs and nothing else changed. A cut copy never is,
// also where the server cuts every fetch of the file at the same byte: a
// cut within the size leaves the binary copy short, one beyond it leaves
// the binary copy whole and the ASCII copy without its end. The binary copy
// goes in every outcome, and the session is back in ASCII for the next file.
void ProveAsciiCopy(Client& client, ReceivedFile& file, const std::string& tempPath, const DownloadCheck& ascii,
                    std::int64_t written) {
    const std::string binaryPath = HiddenWorkPath(tempPath, "copy");
    const struct Removed {
        ~Removed() {
            DeleteFile(path);
            ReleaseWorkPath(path);
        }
        const std::string& path;
    } removed{binaryPath};
    CheckSizeFitsTmp(client, file.shown, file.expected);  // beside the ASCII copy, which stays meanwhile
    DownloadCheck check(client, file, true);
    std::int64_t binary = 0;
    try {
        Session(client).SetTransferType(FtpTransferType::Binary);
        binary = Session(client).Get(file.remotePath, binaryPath, true, &check);
    } catch (...) {
        try {
            Session(client).SetTransferType(FtpTransferType::Ascii);
        } catch (...) {  // the download's own failure is the one to tell
        }
        throw;
    }
    Session(client).SetTransferType(FtpTransferType::Ascii);
    if (binary != file.expected)
        throw std::runtime_error("Download size mismatch in binary: the server has " + std::to_string(file.expected) +
                                 " bytes, got " + std::to_string(binary) + ".");
    if (!IsCrBeforeLfCopy(binaryPath, tempPath, client.WindowService())) throw ascii.SizeMismatch(written);
}

void WriteDownloadTransferLine(Client& client, const ReceivedFile& file) {
    client.Log.WriteTransferLine(LogTimeStamp() + "Download File->" + file.shown +
                                 " FileSize:" + std::to_string(file.size) +
                                 " Sender:" + file.classification.Sender +
                                 " Receiver:" + file.classification.Receiver +
                                 " Type:" + file.classification.MessageType);
}

// What can be known before the download about whether the file can be
// delivered: a file that cannot be is not fetched, so no transfer line is
// ever written for it and it waits on the server until the inbox takes it.
void CheckDeliverable(const std::string& localFolder, const std::string& target) {
    if (const int error = FolderWriteError(localFolder))
        throw std::runtime_error("Cannot write into the inbox " + localFolder + ": " + std::strerror(error));
    if (!NameFitsFolder(localFolder, target.size() - localFolder.size() - 1))
        throw std::runtime_error("No free inbox name within the file system's limit for a name");
}

// Download into TMP and classify. False, with its lines, when the download
// failed or the file cannot be delivered; the file then stays on the
// server for the next cycle.
bool DownloadIntoTmp(Client& client, ReceivedFile& file, const std::string& tempPath,
                     const std::string& localFolder, const std::string& target) {
    try {
        CheckDeliverable(localFolder, target);
        CheckSizeFitsTmp(client, file.shown, file.expected);  // in ASCII the bytes may come to more: see Passing
        std::string content;  // a small file's bytes, classified without reading TMP back
        DownloadCheck check(client, file, IsBinaryTransfer(client.Config));
        const std::int64_t written = Session(client).Get(file.remotePath, tempPath, false, &check, &content);
        if (!check.CheckWhole(written)) ProveAsciiCopy(client, file, tempPath, check, written);
        const bool whole = static_cast<std::int64_t>(content.size()) == written;
        try {
            file.classification =
                ClassifyFile(file.name, tempPath, TransferDirection::Receive, whole ? &content : nullptr);
        } catch (...) {
            file.classification = {"UNKNOWN", "UNKNOWN", "UNKNOWN"};
            client.Log.WriteLogLine(LogTimeStamp() + "ERROR!:Open Local File ERROR!!!");
        }
        return true;
    } catch (const std::exception& failure) {
        // A download that broke off leaves a part of the file, of no use to
        // anyone: on a full TMP folder it would hold the space every later
        // file of the pair needs. It goes before the failure's lines: where
        // the logs share TMP's disk and the download filled it, they need
        // its room.
        DeleteFile(tempPath);
        client.Log.Error("Download File Failed!!!->" + file.shown);
        WriteExceptionLine(client, failure);
    } catch (...) {
        DeleteFile(tempPath);
        client.Log.Error("Download File Failed!!!!->" + file.shown);
    }
    return false;
}

// Copies TMP's file into the inbox (another file system, or a rename that
// failed) and deletes it from TMP; true once the copy is on disk. The
// window is serviced while the bytes go, as during the download.
bool CopyIntoInbox(Client& client, const ReceivedFile& file, const std::string& tempPath,
                   const std::string& target, const std::function<void()>& beforeRename) {
    if (!CopyFileReplacing(tempPath, target, true, beforeRename, client.WindowService())) {
        client.Log.Error("Copy File From Tmp Failed!!!->" + file.shown);
        return false;
    }
    if (!DeleteFile(tempPath)) client.Log.Error("Delete Tmp File Failed!!!->" + file.shown);
    return true;
}

// The file goes into the inbox on disk: on one file system TMP's file
// itself becomes the inbox file, flushed first, so no second copy is
// written; else, or when that rename fails, a copy. The transfer line is
// written when the file is whole on disk but not yet under its inbox name:
// the transfer log is the only record of which file arrived, so no moment
// (a kill included) leaves a file in the inbox without its line. A line
// that cannot be written keeps the file out of the inbox and on the server,
// and ends the cycle, as the send cycle's first refused line does: no later
// file could be recorded either, and each would be downloaded only to be
// thrown away.
bool MoveIntoInbox(Client& client, const ReceivedFile& file, const std::string& tempPath,
                   const std::string& target) {
    bool recorded = false;
    const auto record = [&] {
        if (recorded) return;
        WriteDownloadTransferLine(client, file);
        recorded = true;
    };
    try {
        if (CanRenameInto(tempPath, target) && MoveFileDurably(tempPath, target, record)) return true;
        return CopyIntoInbox(client, file, tempPath, target, record);
    } catch (const std::exception& failure) {  // the transfer line could not be written
        DeleteFile(tempPath);  // first, as after a failed download: the lines may need its room
        client.Log.Error("Download File Failed!!!->" + file.shown);
        WriteExceptionLine(client, failure);
        throw;
    }
}

// DELE once the file is in the inbox; false when it must not be logged as
// received.
bool DeleteOnServer(Client& client, const ReceivedFile& file) {
    try {
        Session(client).Delete(file.remotePath);
    } catch (const std::exception& failure) {
        client.Log.Error("Delete File Failed!!!->" + file.shown);
        WriteExceptionLine(client, failure);
        return false;
    } catch (...) {
        client.Log.Error("Delete File Failed!!!!->" + file.shown);
    }
    return true;
}

// One folder pair's files, one after the other: each is on disk under its
// inbox name and deleted on the server before the next one's download
// starts, so a break or a kill leaves at most the one file whose DELE was
// under way both in the inbox and on the server, to come again with "!".
class FolderReceipt {
public:
    FolderReceipt(Client& client, const std::string& remoteFolder, const std::string& localFolder)
        : client_(client), remoteFolder_(remoteFolder), localFolder_(localFolder) {}

    // One "-" line of the listing.
    void Receive(std::string_view line) {
        ReceivedFile file;
        file.name = FileNameFromListing(line);
        file.shown = PrintableName(file.name);
        if (IsUnsafeRemoteName(file.name)) {
            client_.Log.Error("Unsafe Remote File Name Skipped!!!->" + file.shown);
            return;
        }
        file.remotePath = remoteFolder_ + "/" + file.name;
        file.size = RemoteSizeInBinary(client_, file.remotePath);  // a broken connection ends the cycle
        // Where the server refuses SIZE, its listing still tells the size.
        file.expected = file.size >= 0 ? file.size : SizeFromListing(line);
        client_.ExpectedSize = file.size;

        const std::string target = FreeTarget(localFolder_ + "/" + file.name);
        const std::string tempPath = FreeTemporaryPath(client_, file);
        client_.Log.Info("Start Download File->" + file.shown);

        if (!DownloadIntoTmp(client_, file, tempPath, localFolder_, target)) return;
        if (MoveIntoInbox(client_, file, tempPath, target)) Delivered(file);
    }

    int Received() const { return count_; }

private:
    // On disk in the inbox: the file goes from the server, and counts as
    // received even when the server refuses that.
    void Delivered(const ReceivedFile& file) {
        ++count_;
        if (DeleteOnServer(client_, file)) client_.Log.Info("Success Download File->" + file.shown);
    }

    // A name taken in the inbox, by a file, a folder or a link, gets "!".
    static std::string FreeTarget(std::string path) {
        while (NameTaken(path)) path += "!";
        return path;
    }

    Client& client_;
    const std::string& remoteFolder_;
    const std::string& localFolder_;
    int count_ = 0;
};

} // namespace

bool IsUnsafeRemoteName(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void ReceiveFolder(Client& client, const std::string& remoteFolder, const std::string& localFolder) {
    RemovePartialCopies(client, localFolder);
    RemovePartialCopies(client, client.ExeFolder() + "TMP");  // a binary copy a killed run left
    // The session is looked up at each use (Session), never held: the
    // window is serviced between the steps (and during the downloads and
    // the copies into an inbox on another file system), and a keep-alive
    // NOOP that fails there ends the session.
    std::string loginFolder;
    try {
        loginFolder = Session(client).RetrieveCurrentDir();
    } catch (...) {
        client.Log.Error("Get RetrieveCurrentDir ERROR!!!");
        RequestRestart(client);
        return;
    }
    if (!CheckRemoteFolder(client, "RemoteOutPath->" + remoteFolder, [&] {
            Session(client).ChangeDir(remoteFolder);
            Session(client).ChangeDir(loginFolder);
        }))
        return;
    ListingLines listing;
    try {
        listing = Session(client).List(remoteFolder);
    } catch (...) {
        client.Log.Error("FTP LIST Failed!!!");
        RequestRestart(client);
        return;
    }
    client.View().ProcessEvents();
    // A listing in another form (a DOS listing) would bring nothing without
    // a word: say why.
    if (!listing.empty() && std::none_of(listing.begin(), listing.end(), IsUnixListingLine))
        client.Log.Error("FTP LIST Lines Could Not Be Read!!!->" + remoteFolder);

    FolderReceipt receipt(client, remoteFolder, localFolder);
    for (std::string_view line : listing) {
        if (CloseAsked(client)) break;  // the program closes: no further file starts
        if (line.empty() || line[0] != '-') continue;
        receipt.Receive(line);
    }
    const int count = receipt.Received();
    listing = {};  // the second listing needs no room beside the first
    if (CloseAsked(client)) return;  // the pair ends here, as after a failure

    try {
        Session(client).List(remoteFolder);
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
    client.Log.CheckOpen();  // no file is received whose line could not be kept
    client.Log.Info("Begin Receive......");
    for (int pair = 0; pair <= 9 && !CloseAsked(client); ++pair) {
        const std::string local = client.IniFile->ReadString("Options", PairKey("LocalInPath", pair));
        const std::string remote = client.IniFile->ReadString("Options", PairKey("RemoteOutPath", pair));
        if (local.empty() || remote.empty()) continue;
        client.Log.Info("Now Receive From FTP Dir:" + remote);
        ReceiveFolder(client, remote, local);
    }
}

} // namespace mv
