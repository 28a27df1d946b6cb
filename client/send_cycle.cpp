#include "client/send_cycle.h"

#include "client/client.h"
#include "client/configuration.h"
#include "client/file_classification.h"
#include "client/ftp_session.h"
#include "client/header_stamps.h"
#include "client/language_file.h"
#include "client/listing_line.h"
#include "client/logs.h"
#include "client/program_runs.h"
#include "client/remote_size.h"
#include "client/transfer_failures.h"
#include "client/work_folders.h"
#include "platform/line_ends.h"
#include "platform/local_files.h"

#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace mv {

namespace {

// No real folder holds hundreds of copies of one name; a server that gives
// a size for every name asked would otherwise keep the cycle asking for
// ever, the name growing with each round.
constexpr int kMostAddedMarks = 255;

// One folder pair on its way through the cycle.
struct PairRun {
    Client& client;
    std::string remoteFolder;
    std::string localFolder;
    std::int32_t sendCount = 0;  // files renamed into a remote folder, both passes
    // Per server folder, listed at its first file, with what the pair's own
    // uploads put there since.
    std::map<std::string, ListedRemoteNames> listed{};
};

// One outbox file. Every log line names it by `name`; only the server ever
// sees `remoteName`, which may carry "!" added to make it free.
struct OutgoingFile {
    std::string name;
    std::string remoteName;
    std::string localPath;
    std::int64_t listedSize = 0;  // before any rewrite
    FileClassification classification;
};

std::string Option(Client& client, const std::string& key) {
    if (client.IniFile) return client.IniFile->ReadString("Options", key);
    return TIniFile(client.IniFileName).ReadString("Options", key);
}

OutgoingFile MakeOutgoing(const std::string& folder, const ListedFile& listed) {
    OutgoingFile file;
    file.name = listed.name;
    file.remoteName = listed.name;
    file.localPath = folder + "/" + listed.name;
    file.listedSize = listed.size;
    return file;
}

// An empty folder setting lists nothing (not the current folder).
std::vector<ListedFile> ListOutbox(const std::string& folder) {
    if (folder.empty()) return {};
    return ListPlainFiles(folder);
}

// ---- file names the control connection cannot carry ----

// CR, LF or NUL in a name would end the FTP command early and let the rest
// of the name run as a command of its own. Such a file is left alone.
bool IsSendableName(const std::string& name) {
    return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string VisibleName(const std::string& name) {
    std::string shown;
    for (char c : name) {
        if (c == '\r') shown += "<CR>";
        else if (c == '\n') shown += "<LF>";
        else if (c == '\0') shown += "<NUL>";
        else shown += c;
    }
    return shown;
}

bool CheckSendableName(Client& client, const OutgoingFile& file) {
    if (IsSendableName(file.name)) return true;
    client.Log.Error("File Name Not Allowed!!!->" + VisibleName(file.name));
    return false;
}

// ---- remote folder tests ----

// Both folder tests of a pass: into the folder and back to the login
// folder, then into "tmp" and up. False (with its lines) when the pair
// must end.
bool RemoteFoldersExist(Client& client, const std::string& folder, const std::string& loginFolder,
                        const std::string& folderKey) {
    FtpClient& ftp = Session(client);
    return CheckRemoteFolder(client, folderKey + "->" + folder,
                             [&] {
                                 ftp.ChangeDir(folder);
                                 ftp.ChangeDir(loginFolder);
                             }) &&
           CheckRemoteFolder(client, "RemoteTempPath", [&] {
               ftp.ChangeDir("tmp");
               ftp.ChangeDirUp();
           });
}

// ---- the transfer steps ----

// The exception-line rule of a guarded step: "!!!->" and the failure text.
void StepFailed(Client& client, const std::string& step, const OutgoingFile& file, const std::exception& failure) {
    client.Log.Error(step + " Failed!!!->" + file.name);
    WriteExceptionLine(client, failure);
}

// A failure without a text: four "!" and the next step goes on.
void StepFailedWithoutText(Client& client, const std::string& step, const OutgoingFile& file) {
    client.Log.Error(step + " Failed!!!!->" + file.name);
}

// The size of what the server stored: SIZE's answer, or where the server
// refuses SIZE the size of the file's own line in a listing of it; -1 when
// neither tells.
std::int64_t StoredSize(Client& client, const std::string& remotePath, const std::string& remoteName) {
    const std::int64_t size = RemoteSizeInBinary(client, remotePath);
    if (size >= 0) return size;
    ListingLines listing;
    try {
        listing = Session(client).List(remotePath);
    } catch (const EFtpReplyError&) {
        return -1;  // refused as well: nothing to compare
    }
    for (std::string_view line : listing)
        if (!line.empty() && line[0] == '-' && FileNameFromListing(line) == remoteName) return SizeFromListing(line);
    return -1;
}

// The line ends of an upload's bytes, counted as they are sent.
class SentLineEnds final : public TransferWatch {
public:
    void Opened(const FtpReply&) override {}
    void Passing(std::string_view chunk) override { count.Add(chunk); }
    LineEndCount count;
};

// A data connection that ends early but is answered 226 looks whole to the
// FTP layer; only the server's size of what it stored tells. In binary it
// is what was sent. In ASCII the server stores the bytes as they come, or
// with every CR LF turned into LF, or with every lone LF turned into CR
// LF: a whole file is stored as exactly one of those three sizes. A cut
// that happens to leave one of them (a converting server's copy cut where
// its size equals the bytes sent) is the one no count tells. A size that
// does not fit asks for no restart: a fresh start brings the same count.
void CheckUploadedSize(Client& client, const OutgoingFile& file, const std::string& remotePath, std::int64_t sent,
                       const LineEndCount& lineEnds) {
    const std::int64_t stored = StoredSize(client, remotePath, file.remoteName);
    if (stored < 0 || stored == sent) return;
    if (!IsBinaryTransfer(client.Config) &&
        (stored == sent - lineEnds.CrLfPairs() || stored == sent + lineEnds.LoneLfs()))
        return;
    throw std::runtime_error("Upload size mismatch: sent " + std::to_string(sent) + " bytes, the server has " +
                             std::to_string(stored) + ".");
}

// What a server folder lists under each name, read by the listing-line
// rules. A listing the server refuses gives nothing, and SIZE alone
// decides.
ListedRemoteNames ListRemoteNames(Client& client, const std::string& folder) {
    ListingLines listing;
    try {
        listing = Session(client).List(folder);
    } catch (const EFtpReplyError&) {
        return {};
    }
    ListedRemoteNames names;
    for (std::string_view line : listing) {
        if (line.empty()) continue;
        const bool plainFile = line[0] == '-';
        if (!plainFile && std::string_view("dlpscb").find(line[0]) == std::string_view::npos) continue;
        if (plainFile && SizeFromListing(line) == 0) continue;  // an empty file takes no name
        if (line[0] == 'l') line = line.substr(0, line.find(" -> "));  // the link's target is no part of its name
        if (std::string name = FileNameFromListing(line); !name.empty())
            (plainFile ? names.files : names.inTheWay).insert(std::move(name));
    }
    return names;
}

ListedRemoteNames& Listed(PairRun& pair, const std::string& folder) {
    auto listed = pair.listed.find(folder);
    if (listed == pair.listed.end()) listed = pair.listed.emplace(folder, ListRemoteNames(pair.client, folder)).first;
    return listed->second;
}

// A renamed upload leaves "tmp" for the remote folder, and its name with it.
void MovedOutOfTmp(PairRun& pair, const std::string& remoteName, const std::string& remoteFolder) {
    const auto tmp = pair.listed.find("tmp");
    if (tmp == pair.listed.end() || !tmp->second.files.erase(remoteName)) return;
    if (const auto folder = pair.listed.find(remoteFolder); folder != pair.listed.end())
        folder->second.files.insert(remoteName);
}

// STOR into "tmp" under a free name. False: the file waits in the outbox
// for the next cycle (a partial file may stay in "tmp").
bool UploadStep(PairRun& pair, OutgoingFile& file, const std::string& remoteFolder) {
    try {
        ListedRemoteNames& inTmp = Listed(pair, "tmp");
        file.remoteName = FreeRemoteName(pair.client, remoteFolder, file.remoteName, inTmp, Listed(pair, remoteFolder));
        const std::string tempPath = "tmp/" + file.remoteName;
        // The listing was taken before this file came: from its STOR on, a
        // partial one too, it holds the name in "tmp".
        inTmp.files.insert(file.remoteName);
        SentLineEnds lineEnds;
        const bool ascii = !IsBinaryTransfer(pair.client.Config);
        const std::int64_t sent = Session(pair.client).Put(file.localPath, tempPath, ascii ? &lineEnds : nullptr);
        if (sent == 0) inTmp.files.erase(file.remoteName);
        CheckUploadedSize(pair.client, file, tempPath, sent, lineEnds.count);
    } catch (const ELogWriteError&) {
        throw;  // not the upload's failure: the cycle ends (see FinishDelivered)
    } catch (const std::exception& failure) {
        StepFailed(pair.client, "Send File", file, failure);
        return false;
    } catch (...) {
        StepFailedWithoutText(pair.client, "Send File", file);
    }
    return true;
}

// "tmp" into the remote folder; counts the file. False: the uploaded copy
// stays in "tmp" and the file waits in the outbox.
bool RenameStep(PairRun& pair, const OutgoingFile& file, const std::string& remoteFolder) {
    try {
        Session(pair.client).Rename("tmp/" + file.remoteName, remoteFolder + "/" + file.remoteName);
        MovedOutOfTmp(pair, file.remoteName, remoteFolder);
        ++pair.sendCount;
    } catch (const ELogWriteError&) {
        throw;
    } catch (const std::exception& failure) {
        StepFailed(pair.client, "Rename File", file, failure);
        return false;
    } catch (...) {
        StepFailedWithoutText(pair.client, "Rename File", file);
    }
    return true;
}

void WriteUploadTransferLine(Client& client, const OutgoingFile& file) {
    const FileClassification& c = file.classification;
    client.Log.WriteTransferLine(LogTimeStamp() + "Upload File->" + file.name +
                                 " FileSize:" + std::to_string(file.listedSize) + " Sender:" + c.Sender +
                                 " Receiver:" + c.Receiver + " Type:" + c.MessageType);
}

// A file that cannot be deleted stays and is sent again next cycle; when
// something holds it, only a restart of the client is likely to free it.
void DeleteLocalFile(Client& client, const OutgoingFile& file) {
    if (DeleteFile(file.localPath)) return;
    client.Log.Error("Delete File Failed!!!->" + file.name);
    if (IsFileLocked(file.localPath)) {
        client.Log.Error("File Locked!!!->" + file.name);
        RequestRestart(client);
    }
}

// The backup folder of today: yyyymmdd with a daily log step, else yyyymm.
// When it cannot be made, the copy goes into the backup folder itself.
std::string DatedBackupFolder(Client& client, const std::string& backupFolder) {
    const std::string dated = backupFolder + "/" + LogDateSuffix(client.LogStepText);
    if (ForceDirectories(dated)) return dated;
    client.Log.WriteLogLineWithBox("Create Directory " + dated + " Failed!!! Change To Create Default Directory.");
    return backupFolder;
}

// The sent file goes into the backup folder. On one file system that is a
// rename, which is the backup and the deletion from the outbox in one
// step, and copies nothing. Otherwise, or when the rename fails, a copy
// and the usual deletion step later; a copy that fails (a full disk) gets
// its line, since the backup then lacks the file. Neither is flushed to
// disk: the file is safe on the server already. The window is serviced
// while a copy's bytes go, as during the upload. True when the file has
// left the outbox.
bool BackUp(Client& client, const OutgoingFile& file, const std::string& folder) {
    const std::string target = folder + "/" + file.name;
    if (MoveFileReplacing(file.localPath, target)) return true;
    if (!CopyFileReplacing(file.localPath, target, false, {}, client.WindowService()))
        client.Log.Error("Copy To LocalBackupPath Failed!!!->" + file.name);
    return false;
}

// Once the RNTO is answered the file is the server's: whatever becomes of
// its lines, the steps after it take it out of the outbox as a sent file
// goes, or every later cycle would deliver it again. A line the log refused
// meanwhile ends the cycle once the file is out (no later file could be
// recorded either), with a failure that names the file, for the box or,
// without a screen, the system's log.
template <class Steps>
void FinishDelivered(Client& client, const OutgoingFile& file, Steps&& steps) {
    std::exception_ptr refused;
    {
        const KeptLogFailure kept(client.Log);
        steps();
        refused = kept.First();
    }
    if (!refused) return;
    try {
        std::rethrow_exception(refused);
    } catch (const ELogWriteError& failure) {
        throw ELogWriteError("Sent " + file.name + ", but a line of it could not be written:", failure);
    }
}

// A backup copy to another file system that a kill cut short lies in the
// work folder of today's dated folder, or of the backup folder itself (the
// CNC102 pass's and the fallback's); nothing else would ever remove it.
void RemoveBackupLeftovers(Client& client, const std::string& backupFolder) {
    if (backupFolder.empty()) return;
    RemovePartialCopies(client, backupFolder);
    RemovePartialCopies(client, backupFolder + "/" + LogDateSuffix(client.LogStepText));
}

// ---- the CNC102 pass ----

void SendCnc102File(PairRun& pair, OutgoingFile& file, const std::string& remoteFolder,
                    const std::string& backupFolder) {
    Client& client = pair.client;
    if (!CheckSendableName(client, file)) return;
    client.Log.Info("Start Upload File->" + file.name);
    AddCnc102Head(file.localPath, client.Config.FileSenderCode, client.Log);
    file.classification = {client.Config.FileSenderCode, "CUSTOM", "CNC102(FLAT)"};
    if (!UploadStep(pair, file, remoteFolder)) return;
    if (!RenameStep(pair, file, remoteFolder)) return;
    FinishDelivered(client, file, [&] {
        // The record before the file leaves the folder (the backup may move
        // it): a kill in between leaves the file to be sent again, never a
        // sent file without its line.
        WriteUploadTransferLine(client, file);
        const bool moved = !backupFolder.empty() && BackUp(client, file, backupFolder);
        if (!moved) DeleteLocalFile(client, file);
        client.Log.Info("Success Upload File->" + file.name);
    });
}

// Guard B: a failure no step catches ends the CNC102 files, not the pair.
void SendCnc102Files(PairRun& pair, const std::string& remoteFolder) {
    try {
        const std::string localFolder = Option(pair.client, "LocalExPath");
        const std::string backupFolder = Option(pair.client, "LocalBackupPath");
        RemovePartialCopies(pair.client, localFolder);
        for (const ListedFile& listed : ListOutbox(localFolder)) {
            if (CloseAsked(pair.client)) break;  // the program closes: no further file starts
            OutgoingFile file = MakeOutgoing(localFolder, listed);
            SendCnc102File(pair, file, remoteFolder, backupFolder);
        }
    } catch (const ELogWriteError&) {
        throw;  // the cycle ends
    } catch (...) {
        pair.client.Log.Error("CNC102 Send Failed!!!");
    }
}

// Guard A. False when the pair must end here (a remote folder is missing).
bool Cnc102Pass(PairRun& pair) {
    Client& client = pair.client;
    try {
        if (Option(client, "CNC102") != "1") return true;
        std::string remoteFolder = Option(client, "RemoteExPath");
        if (remoteFolder.empty()) remoteFolder = "in";
        const std::string loginFolder = Session(client).RetrieveCurrentDir();
        if (!RemoteFoldersExist(client, remoteFolder, loginFolder, "RemoteExPath")) return false;
        SendCnc102Files(pair, remoteFolder);
    } catch (const ELogWriteError&) {
        throw;
    } catch (...) {
        client.Log.Error(" CNC102 Send Failed!!!!");
    }
    return true;
}

// ---- the main pass ----

void WriteSenderLine(Client& client, const OutgoingFile& file, const char* textKey) {
    client.Log.WriteLogLineWithBox(LogTimeStamp() + "ERROR:" + file.name + " " +
                                   ReadLanguageText(textKey, LanguageFilePath(client)));
}

bool StartsWithUnknown(const std::string& type) { return type.compare(0, 7, "UNKNOWN") == 0; }

// The sender check: true when the file may be sent. An unknown type gets
// its own line, but the sender comparison still decides.
bool CheckSender(Client& client, const OutgoingFile& file) {
    const std::string& code = client.Config.FileSenderCode;
    if (SenderCheckLifted(code)) return true;
    const bool accepted = file.classification.Sender == code;
    if (StartsWithUnknown(file.classification.MessageType)) WriteSenderLine(client, file, "f02");
    else if (!accepted) WriteSenderLine(client, file, "f01");
    return accepted;
}

// False when the file could not be read: it stays in the outbox untouched.
bool Classify(Client& client, OutgoingFile& file) {
    try {
        file.classification = ClassifyFile(file.name, file.localPath, TransferDirection::Send);
        return true;
    } catch (...) {
        file.classification = {"UNKNOWN", "UNKNOWN", "UNKNOWN"};
        client.Log.Error("Open Local File ERROR!!!");
        return false;
    }
}

// The rewrites the file's kind asks for, before the sender check sees it.
void Rewrite(Client& client, OutgoingFile& file) {
    FileClassification& c = file.classification;
    if (c.MessageType == "PREMFT(FLAT)") {
        ReplacePremftParties(file.localPath, client.Config.FileSenderCode);
        c.Sender = client.Config.FileSenderCode;
        c.Receiver = "ZEMRA";
    }
    if (c.MessageType.find("(EDIFACT)") != std::string::npos) JoinEdifactLines(file.localPath);
}

// A file that failed on its way stays in the outbox for the next cycle.
void SendAccepted(PairRun& pair, OutgoingFile& file, const std::string& backupFolder) {
    Client& client = pair.client;
    client.Log.Info("Start Upload File->" + file.name);
    if (!UploadStep(pair, file, pair.remoteFolder)) return;
    if (!RenameStep(pair, file, pair.remoteFolder)) return;
    FinishDelivered(client, file, [&] {
        WriteUploadTransferLine(client, file);  // before the backup's move takes the file
        const bool moved =
            !backupFolder.empty() && BackUp(client, file, DatedBackupFolder(client, backupFolder));
        client.Log.Info("Success Upload File->" + file.name);
        if (!moved) DeleteLocalFile(client, file);
    });
}

// A refused file leaves the outbox only once its copy is in the error
// folder; with no error folder configured, or a copy that failed, it stays
// where it is rather than vanish. A copy to another file system services
// the window as the backup copy does.
bool CopyRefused(Client& client, const OutgoingFile& file, const std::string& errorFolder) {
    if (errorFolder.empty()) {
        client.Log.Error("LocalErrPath Not Set!!!->" + file.name);
        return false;
    }
    if (CopyFileReplacing(file.localPath, errorFolder + "/" + file.name, false, {}, client.WindowService()))
        return true;
    client.Log.Error("Copy To LocalErrPath Failed!!!->" + file.name);
    return false;
}

void SendOutboxFile(PairRun& pair, OutgoingFile& file, const std::string& backupFolder,
                    const std::string& errorFolder) {
    Client& client = pair.client;
    if (!CheckSendableName(client, file)) return;
    if (!Classify(client, file)) return;
    try {
        Rewrite(client, file);
    } catch (const EPremftHeaderError& failure) {
        // Only this file is wrong; it waits untouched in the outbox for a
        // corrected header, and the files after it still go.
        WriteExceptionLine(client, failure);
        return;
    }
    if (CheckSender(client, file)) SendAccepted(pair, file, backupFolder);
    else if (CopyRefused(client, file, errorFolder)) DeleteLocalFile(client, file);
}

// Guard C. False when the pair must end here.
bool MainPass(PairRun& pair) {
    Client& client = pair.client;
    try {
        const std::string backupFolder = Option(client, "LocalBackupPath");
        const std::string errorFolder = Option(client, "LocalErrPath");
        RemovePartialCopies(client, pair.localFolder);
        RemovePartialCopies(client, errorFolder);
        RemoveBackupLeftovers(client, backupFolder);
        std::string loginFolder;
        try {
            loginFolder = Session(client).RetrieveCurrentDir();
        } catch (...) {
            client.Log.Error("Get RetrieveCurrentDir ERROR!!!");
            RequestRestart(client);
            return false;
        }
        if (!RemoteFoldersExist(client, pair.remoteFolder, loginFolder, "RemoteInPath")) return false;
        for (const ListedFile& listed : ListOutbox(pair.localFolder)) {
            if (CloseAsked(client)) break;
            OutgoingFile file = MakeOutgoing(pair.localFolder, listed);
            SendOutboxFile(pair, file, backupFolder, errorFolder);
        }
    } catch (const ELogWriteError&) {
        throw;  // the cycle ends
    } catch (...) {
        client.Log.Error("Send Failed!!!");
    }
    return true;
}

void WriteTotalLine(Client& client, std::int32_t count) {
    if (count <= 0) return;
    client.Log.WriteLogLineWithBox(LogTimeStamp() + "INFO:Total Send " + std::to_string(count) + " Files!");
}

std::string PairKey(const char* key, int pair) {
    return pair == 0 ? std::string(key) : std::string(key) + std::to_string(pair);
}

} // namespace

bool SenderCheckLifted(const std::string& fileSenderCode) {
    return fileSenderCode == "ZUBRIK" || fileSenderCode == "WELTRANOK" || fileSenderCode == "CUSTOM";
}

std::string FreeRemoteName(Client& client, const std::string& remoteFolder, std::string remoteName,
                           const ListedRemoteNames& inTmp, const ListedRemoteNames& inFolder) {
    FtpClient& ftp = Session(client);
    const bool switchType = !IsBinaryTransfer(client.Config);
    if (switchType) ftp.SetTransferType(FtpTransferType::Binary);
    // SIZE decides where it gives a size; where it gives none (refused, or
    // no number) the listed file does, so that a file waiting on a server
    // that refuses SIZE is not replaced.
    const auto taken = [&](const std::string& path, const ListedRemoteNames& listed, const std::string& name) {
        const std::int64_t size = ftp.Size(path);
        return size > 0 || (size < 0 && listed.files.contains(name));
    };
    std::string name = remoteName;
    bool free = false;
    for (int added = 0; added <= kMostAddedMarks && !free; ++added) {
        if (added > 0) name += "!";
        free = !inTmp.inTheWay.contains(name) && !inFolder.inTheWay.contains(name) &&
               !taken("tmp/" + name, inTmp, name) && !taken(remoteFolder + "/" + name, inFolder, name);
    }
    if (switchType) ftp.SetTransferType(FtpTransferType::Ascii);
    if (!free)
        throw ETransferFault("No free remote name for " + remoteName + ": the server reports a size for it with up to " +
                             std::to_string(kMostAddedMarks) + " \"!\" added.");
    return name;
}

void SendFolder(Client& client, const std::string& remoteFolder, const std::string& localFolder) {
    RunConfiguredProgram(client, ProgramRunSide::BeforeSending);
    PairRun pair{client, remoteFolder, localFolder};
    // A close ends the pair after the file in hand, as a failure would.
    if (!Cnc102Pass(pair) || CloseAsked(client)) return;
    if (!MainPass(pair) || CloseAsked(client)) return;
    client.Log.Info("End Send!");
    WriteTotalLine(client, pair.sendCount);
}

void SendFiles(Client& client) {
    client.Log.CheckOpen();  // no file is sent whose line could not be kept
    client.Log.Info("Begin Send......");
    for (int pair = 0; pair <= 9 && !CloseAsked(client); ++pair) {
        const std::string local = Option(client, PairKey("LocalOutPath", pair));
        const std::string remote = Option(client, PairKey("RemoteInPath", pair));
        if (local.empty() || remote.empty()) continue;
        client.Log.Info("Now Send To FTP Dir:" + remote);
        SendFolder(client, remote, local);
    }
}

} // namespace mv
