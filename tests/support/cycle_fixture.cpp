/*
 * Sets up a client in a scratch program folder and helps tests inspect it. The constructor writes
 * the settings file and copies the English language file, then opens the logs. Connect builds a
 * passive loopback FTP session whose trace hook splits sent bytes into command lines. The readers
 * strip time stamps from screen and log lines, and the local-file helpers work below the program
 * folder. WithoutFileRights clears the thread's file-override capabilities for its lifetime and
 * puts them back afterwards.
 */
#include "tests/support/cycle_fixture.h"

#include "platform/ini_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mv::test {

// Only the separators at offsets 4, 7, 10, 13, 16 and 19 are checked, not the digits. A line of 19
// characters or fewer comes back whole.
std::string WithoutTimeStamp(const std::string& line) {
    // "yyyy-mm-dd hh:nn:ss " is 20 characters.
    const bool stamped = line.size() >= 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                         line[13] == ':' && line[16] == ':' && line[19] == ' ';
    return stamped ? line.substr(20) : line;
}

namespace {

// The calling thread's capability sets (capget and capset with pid 0 touch
// only the calling thread).
bool ThreadCapabilities(__user_cap_data_struct (&data)[2]) {
    // A version 3 header takes two data structs, which cover 64 capability bits. Pid 0 selects the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetThreadCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Both capability numbers are below 32, so the mask only ever touches the first data word.
constexpr unsigned kFileRights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

} // namespace

WithoutFileRights::WithoutFileRights() {
    __user_cap_data_struct data[2]{};
    // If the query fails or neither right is in effect, active_ stays false and the destructor
    // restores nothing.
    if (!ThreadCapabilities(data) || (data[0].effective & kFileRights) == 0) return;
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    // Only the effective set is cleared. The permitted set still holds the rights, which is what
    // lets the destructor raise them again.
    data[0].effective &= ~kFileRights;
    active_ = SetThreadCapabilities(data);
}

WithoutFileRights::~WithoutFileRights() {
    // The current sets are read again so that only the effective words are put back. Nothing is
    // restored unless the drop succeeded.
    if (!active_) return;
    __user_cap_data_struct data[2]{};
    if (!ThreadCapabilities(data)) return;
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    SetThreadCapabilities(data);
}

// The members are declared in the order folder, view, client, so the folder path and the view
// exist before the client is built with them.
CycleFixture::CycleFixture() : client(folder.Path() + "/", &view) {
    client.IniFileName = client.ExeFolder() + "Marvolt.ini";
    PutLocal("Marvolt.ini", "[Options]\r\n");
    fs::create_directories(Path("Language"));
    fs::copy_file(MV_SOURCE_DIR "/Language/mvEnglish.ini", Path("Language/mvEnglish.ini"));
    client.LanguageFile = "mvEnglish.ini";
    client.LogStepText = "Month";
    // The settings object is created only after the file exists with its [Options] section. The
    // log files are opened last.
    client.IniFile = std::make_unique<TIniFile>(client.IniFileName);
    client.Log.OpenLogFiles();
}

CycleFixture::~CycleFixture() {
    // The session is closed first, then the log files, then the settings object.
    Disconnect();
    client.Log.CloseLogFiles();
    client.IniFile.reset();
}

std::string CycleFixture::Path(const std::string& relative) const { return client.ExeFolder() + relative; }

void CycleFixture::SetOption(const std::string& key, const std::string& value) {
    // Writes through a separate TIniFile on the same file, not through client.IniFile.
    TIniFile(client.IniFileName).WriteString("Options", key, value);
}

std::string CycleFixture::ReadSetting(const std::string& section, const std::string& key) const {
    return TIniFile(client.IniFileName).ReadString(section, key);
}

void CycleFixture::Connect(const FtpServer& server) {
    const Services& s = TestServices();
    auto ftp = std::make_unique<FtpClient>();
    ftp->Host = "127.0.0.1";
    ftp->Port = server.port;
    ftp->User = s.ftpUser;
    ftp->Password = s.ftpPassword;
    std::string type = client.Config.TransferTypeText;
    // Upper-casing makes "bin" and "Bin" select binary too. Any other text selects ASCII.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
    ftp->TransferType = type == "BIN" ? FtpTransferType::Binary : FtpTransferType::Ascii;
    ftp->Passive = true;
    // Sent bytes may arrive in any chunking, so they are buffered until CR LF and each complete
    // line becomes one entry. Received traffic is ignored.
    ftp->OnTrace = [this](FtpTraceKind kind, std::string_view bytes) {
        if (kind != FtpTraceKind::Sent) return;
        pendingSent_.append(bytes);
        for (auto end = pendingSent_.find("\r\n"); end != std::string::npos; end = pendingSent_.find("\r\n")) {
            std::string command = pendingSent_.substr(0, end);
            pendingSent_.erase(0, end + 2);
            commands_.push_back(command.rfind("PASS ", 0) == 0 ? "PASS ***" : command);
        }
    };
    ftp->Connect();
    client.FtpClient = std::move(ftp);
    // Cleared after the connect, so the login commands are not recorded.
    commands_.clear();
}

void CycleFixture::Disconnect() {
    if (!client.FtpClient) return;
    try {
        client.FtpClient->Disconnect();
    } catch (...) {
        // A session the server already dropped has nothing left to close.
    }
    // The pointer is reset even when the disconnect throws, so a second call returns at once.
    client.FtpClient.reset();
}

std::vector<std::string> CycleFixture::LogTexts() const {
    std::vector<std::string> texts;
    for (const auto& line : view.lines) texts.push_back(WithoutTimeStamp(line));
    return texts;
}

std::vector<std::string> CycleFixture::ReadLogFile(const std::string& path) {
    // The file is read between a close and a reopen of the logs. The inner scope closes the stream
    // before the logs are opened again.
    client.Log.CloseLogFiles();
    std::vector<std::string> texts;
    {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // Lines written with CR LF lose the CR, so "x\r" gives "x".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            texts.push_back(WithoutTimeStamp(line));
        }
    }
    client.Log.OpenLogFiles();
    return texts;
}

std::vector<std::string> CycleFixture::TransferTexts() {
    return ReadLogFile(client.Log.TransferLogFileName());
}

std::vector<std::string> CycleFixture::SysLogTexts() { return ReadLogFile(client.Log.SysLogFileName()); }

void CycleFixture::PutLocal(const std::string& relative, const std::string& content) const {
    fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    // Binary mode writes the content byte for byte, with no line-end translation. Missing parent
    // folders were created just before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> CycleFixture::ReadLocal(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    // A file that cannot be opened gives nullopt rather than an empty string.
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool CycleFixture::LocalExists(const std::string& relative) const {
    std::error_code ec;
    // The error_code overload returns false for an unreachable path instead of throwing.
    return fs::exists(Path(relative), ec);
}

std::vector<std::string> CycleFixture::LocalNames(const std::string& relativeFolder) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error_code, a missing folder ends the loop at once and the result is empty.
    for (const auto& entry : fs::directory_iterator(Path(relativeFolder), ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

bool CycleFixture::CopyUnderWay(const std::string& relativeFolder) const {
    std::error_code ec;
    // Any entry at any depth whose name contains ".~copy-" counts.
    for (const auto& entry : fs::recursive_directory_iterator(Path(relativeFolder), ec))
        if (entry.path().filename().string().find(".~copy-") != std::string::npos) return true;
    return false;
}

} // namespace mv::test
