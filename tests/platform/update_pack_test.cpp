// The update pack against a real HTTP server on 127.0.0.1: what it installs,
// what it refuses, and that its caller never waits for it.

#include "platform/update/release_signature.h"
#include "platform/update/update_description.h"
#include "platform/update/update_pack.h"
#include "platform/update/version_number.h"
#include "tests/support/http_server.h"
#include "tests/support/services.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps CR and LF bytes as they are, so contents compare byte for byte.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream replaces any existing file and is flushed and closed at the end of the
// statement, so a read on the next line already sees the bytes.
void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every file of a folder with its content, to see that nothing changed.
std::map<std::string, std::string> FolderContent(const std::string& folder) {
    // Keyed by file name, one level deep; a snapshot taken before a check and compared whole
    // afterwards shows any file that was added, removed or changed.
    std::map<std::string, std::string> content;
    for (const auto& e : fs::directory_iterator(folder)) content[e.path().filename()] = Slurp(e.path());
    return content;
}

// Records what the pack tells its owner; answers the question as set.
class RecordingUi : public UpdateUi {
public:
    // The reply AskUpgrade gives; a test sets it to false before a check to decline the offer.
    bool answer = true;

    // Records, for example, "ask 1.42->1.5" for a pack at 1.42 offered 1.5. It takes the mutex
    // itself because the pack calls the UI from its own thread while the test may be reading.
    bool AskUpgrade(const UpdateOffer& offer) override {
        std::lock_guard lock(mutex);
        events.push_back("ask " + offer.currentVersion + "->" + offer.newVersion);
        return answer;
    }
    void WizardBegin(const UpdateOffer&, WizardLanguage) override { Record("wizard begin"); }
    // Records only the call where done equals total, so each fully received file leaves exactly
    // one "wizard got <name>" event, however many progress calls came before it.
    void WizardProgress(const std::string& file, std::uint64_t done, std::uint64_t total) override {
        if (done == total) Record("wizard got " + file);
    }
    void WizardEnd(bool installed, const std::string&) override {
        Record(installed ? "wizard installed" : "wizard failed");
    }
    // The kind is recorded by its number, in the same form Message() builds, so tests can count a
    // given kind.
    void ShowMessage(UpdateMessage kind, const std::string&) override {
        Record("message " + std::to_string(static_cast<int>(kind)));
    }
    void RestartProgram() override { Record("restart"); }

    // Returns a copy taken under the lock, so the test can inspect it while the pack's thread may
    // still be adding events.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }

private:
    // Every event other than the question goes through here and the same mutex.
    void Record(const std::string& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

std::string Message(UpdateMessage kind) { return "message " + std::to_string(static_cast<int>(kind)); }

// The message kinds these tests expect to hear of; Configure switches all of them on.
const UpdateMessageSet AllMessages {UpdateMessage::mAskUpgrade, UpdateMessage::mConnLost, UpdateMessage::mLostFile,
                                    UpdateMessage::mNoUpdateAvailable, UpdateMessage::mPasswordRequest};

class UpdatePackTest : public ::testing::Test {
protected:
    // Each test starts with an empty server folder and an install folder holding an executable
    // program and a placeholder update file.
    void SetUp() override {
        fs::create_directories(srv / "");
        fs::create_directories(app / "");
        Spit(app / "marvolt", "old program");
        // Mode 0755 is set here so tests can check that installing or restoring the program keeps
        // the executable bits.
        chmod((app / "marvolt").c_str(), 0755);
        Spit(app / "update", ";END\r\n");
    }

public:
    // Puts a release on the server: the files, the description and its signature.
    void Publish(const std::string& version, const std::map<std::string, std::string>& files) {
        // For each file: writes it to the server folder and lists its name, SHA-256, size and
        // whether it is the program. Only the file named "marvolt" counts as the program.
        UpdateDescription d;
        d.version = version;
        d.notes = {"Faster sending"};
        for (const auto& [name, content] : files) {
            Spit(srv / name, content);
            d.files.push_back({name, Sha256OfFile(srv / name), content.size(), name == "marvolt"});
        }
        // Kept in the fixture so spoiling cases can sign or extend exactly the text that was
        // published.
        description = FormatUpdateDescription(d);
        Spit(srv / "mvupdate.txt", description);
        // The signature covers the description text only; each file is bound to it through the
        // hash and size listed there.
        Spit(srv / "mvupdate.txt.sig", SignRelease(keys.seedHex, description) + "\n");
    }

    // The pack runs as version 1.42 with the fixture's public key, wizard and all messages on, and
    // the current ui pointer, which is copied here. A test that replaces ui must therefore do so
    // before configuring.
    void Configure(UpdatePack& pack, const std::string& url) {
        pack.InfoFileURL = url;
        pack.VersionNumber = "1.42";
        pack.PublicKey = keys.publicKeyHex;
        pack.InstallFolder = app / "";
        pack.Wizard.Enabled = true;
        pack.ShowMessages = AllMessages;
        pack.Ui = ui;
    }

    // Runs one check to its end.
    UpdateResult RunCheck(const std::function<void(UpdatePack&)>& adjust = {}) {
        // A fresh server on the server folder for each run, so it serves whatever a case spoiled
        // just before. The pack is declared after the server and destroyed first.
        test::LocalHttpServer server(srv.Path());
        UpdatePack pack;
        Configure(pack, server.Url("mvupdate.txt"));
        // Runs after Configure, so a case's adjustment overrides the defaults.
        if (adjust) adjust(pack);
        // CheckUpdate only starts the check; the result is read after WaitUntilIdle confirms it
        // ended within 30 s.
        EXPECT_TRUE(pack.CheckUpdate());
        EXPECT_TRUE(pack.WaitUntilIdle(30s));
        return pack.LastResult();
    }

    // The published files as answers of a paced server, `changed` put over them.
    std::map<std::string, test::PacedHttpServer::Answer> Answers(
        const std::map<std::string, test::PacedHttpServer::Answer>& changed) const {
        // emplace never overwrites, so an entry in changed wins over the published file of the
        // same name; every other file is served whole with status 200.
        std::map<std::string, test::PacedHttpServer::Answer> answers = changed;
        for (const auto& e : fs::directory_iterator(srv.Path()))
            answers.emplace(e.path().filename(), test::PacedHttpServer::Answer {200, Slurp(e.path())});
        return answers;
    }

    test::ScratchFolder srv, app;
    // A fresh key pair for each test, so one test's signatures never verify under another's key.
    ReleaseKeyPair keys = GenerateReleaseKeyPair();
    std::string description;
    // Replaced at the start of each loop case, so each case counts only its own events.
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
};

TEST_F(UpdatePackTest, NewerVersionIsAskedDownloadedVerifiedInstalledAndRestarts) {
    Publish("1.5", {{"marvolt", test::NoiseBytes(300000)}, {"update", "1.5\r\nWRITE$System$Expert$1\r\n"}});

    EXPECT_EQ(RunCheck(), UpdateResult::Installed);

    EXPECT_EQ(Slurp(app / "marvolt"), test::NoiseBytes(300000));
    EXPECT_EQ(Slurp(app / "update"), "1.5\r\nWRITE$System$Expert$1\r\n");
    struct stat st {};
    ASSERT_EQ(stat((app / "marvolt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // No staging file is left beside the programs.
    EXPECT_EQ(FolderContent(app.Path()).size(), 2u);
    // Publish walks its map in name order, so "marvolt" is listed and fetched before "update". The
    // question comes before the wizard, and restart comes only after "wizard installed".
    EXPECT_EQ(ui->Events(), (std::vector<std::string> {"ask 1.42->1.5", "wizard begin", "wizard got marvolt",
                                                         "wizard got update", "wizard installed", "restart"}));
}

TEST_F(UpdatePackTest, WithMessagesAndWizardOffItInstallsWithoutAsking) {
    Publish("1.43", {{"marvolt", "new program"}});

    EXPECT_EQ(RunCheck([](UpdatePack& p) {
                  p.ShowMessages = {};
                  p.Wizard.Enabled = false;
              }),
              UpdateResult::Installed);

    EXPECT_EQ(Slurp(app / "marvolt"), "new program");
    // mAskUpgrade is one of the messages, so with all of them off the pack installs without asking
    // and the wizard reports nothing; only the restart remains.
    EXPECT_EQ(ui->Events(), std::vector<std::string> {"restart"});
}

TEST_F(UpdatePackTest, NoAnswerInstallsNothing) {
    Publish("1.43", {{"marvolt", "new program"}});
    ui->answer = false;
    const auto before = FolderContent(app.Path());

    // A declined offer leaves the install folder unchanged and records nothing after the question.
    EXPECT_EQ(RunCheck(), UpdateResult::Declined);

    EXPECT_EQ(FolderContent(app.Path()), before);
    EXPECT_EQ(ui->Events(), std::vector<std::string> {"ask 1.42->1.43"});
}

// Every way a release can be wrong: nothing is installed, nothing restarts,
// and the user hears of it only through the messages allowed.
TEST_F(UpdatePackTest, RefusedReleasesInstallNothing) {
    // spoil alters the server folder after the baseline release is published, and adjust alters
    // the pack; either may be empty.
    struct Case {
        const char* name;
        std::function<void(UpdatePackTest&)> spoil;
        std::function<void(UpdatePack&)> adjust;
        UpdateResult result;
        UpdateMessage message;
    };
    const std::vector<Case> cases {
        {"second file tampered after signing", [](UpdatePackTest& t) { Spit(t.srv / "update", "WRITE$x$y$z\r\n"); },
         {}, UpdateResult::Failed, UpdateMessage::mLostFile},
        {"file longer than its release says", [](UpdatePackTest& t) { Spit(t.srv / "update", "1.5\r\n;more"); },
         {}, UpdateResult::Failed, UpdateMessage::mLostFile},
        {"description changed after signing",
         [](UpdatePackTest& t) { Spit(t.srv / "mvupdate.txt", t.description + "Notes=added\n"); }, {},
         UpdateResult::Failed, UpdateMessage::mLostFile},
        {"signed with another key",
         [](UpdatePackTest& t) {
             // The signature is well formed but was made with a fresh key, so it fails to verify
             // under the configured public key.
             Spit(t.srv / "mvupdate.txt.sig", SignRelease(GenerateReleaseKeyPair().seedHex, t.description));
         },
         {}, UpdateResult::Failed, UpdateMessage::mLostFile},
        {"signature missing", [](UpdatePackTest& t) { fs::remove(t.srv / "mvupdate.txt.sig"); }, {},
         UpdateResult::Failed, UpdateMessage::mLostFile},
        {"no key configured", {}, [](UpdatePack& p) { p.PublicKey.clear(); }, UpdateResult::Failed,
         UpdateMessage::mLostFile},
        {"malformed key configured", {}, [](UpdatePack& p) { p.PublicKey = "abc"; }, UpdateResult::Failed,
         UpdateMessage::mLostFile},
        {"older version", {}, [](UpdatePack& p) { p.VersionNumber = "1.6"; }, UpdateResult::NoUpdate,
         UpdateMessage::mNoUpdateAvailable},
        {"equal version", {}, [](UpdatePack& p) { p.VersionNumber = "1.50"; }, UpdateResult::NoUpdate,
         UpdateMessage::mNoUpdateAvailable},
        {"description missing", [](UpdatePackTest& t) { fs::remove(t.srv / "mvupdate.txt"); }, {},
         UpdateResult::Failed, UpdateMessage::mLostFile},
        // Downloaded and checked, and then a file cannot be put in place: the
        // one put in before it goes back.
        {"a file that cannot be put in place",
         [](UpdatePackTest& t) {
             // In name order "marvolt" comes before "tmp" and "update" after it, so the failure on
             // "tmp" falls after the program has already been replaced.
             t.Publish("1.5", {{"marvolt", "new program"}, {"tmp", "a file"}, {"update", "1.5\r\n"}});
             // A directory named tmp already in the install folder is what stops the file "tmp"
             // from being put in place.
             fs::create_directory(t.app / "tmp");
         },
         {}, UpdateResult::Failed, UpdateMessage::mLostFile},
        {"server down", {}, [](UpdatePack& p) {
             // A free loopback port with nothing listening: this is the only row whose failure is
             // reported as mConnLost.
             p.InfoFileURL = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/mvupdate.txt";
         }, UpdateResult::Failed, UpdateMessage::mConnLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server folder is emptied for each case, so files published by an earlier case, such
        // as "tmp", are not served again.
        fs::remove_all(srv / "");
        fs::create_directories(srv / "");
        ui = std::make_shared<RecordingUi>();
        Publish("1.5", {{"marvolt", "new program"}, {"update", "1.5\r\n"}});
        if (c.spoil) c.spoil(*this);
        // Taken after spoiling, so the tmp directory made for that case counts as content that
        // must survive.
        const auto before = FolderContent(app.Path());

        EXPECT_EQ(RunCheck(c.adjust), c.result);

        EXPECT_EQ(FolderContent(app.Path()), before);
        // The program's mode bits must come through unchanged, including after it was replaced and
        // then restored.
        EXPECT_EQ(fs::status(app / "marvolt").permissions() & fs::perms::all, fs::perms(0755));
        auto events = ui->Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "restart"), 0);
        EXPECT_EQ(std::count(events.begin(), events.end(), "wizard installed"), 0);
        // Exactly one message of the expected kind: not missing and not repeated.
        EXPECT_EQ(std::count(events.begin(), events.end(), Message(c.message)), 1);

        // With its messages off the pack says nothing at all.
        ui = std::make_shared<RecordingUi>();
        // The same spoiled release with messages off must give the same result; adjust is applied
        // after clearing them, so it cannot turn them back on.
        EXPECT_EQ(RunCheck([&](UpdatePack& p) {
                      p.ShowMessages = {};
                      if (c.adjust) c.adjust(p);
                  }),
                  c.result);
        EXPECT_EQ(FolderContent(app.Path()), before);
        // rfind with position 0 is a prefix test: no recorded event may start with "message".
        for (const auto& e : ui->Events()) EXPECT_EQ(e.rfind("message", 0), std::string::npos) << e;
    }
}

// A server that goes on and on ends the check all the same: a refusal's
// body is bounded like the file's, and the description and the download
// each have a time limit of their own, however steadily the bytes drip in.
TEST_F(UpdatePackTest, ACheckEndsWhateverTheServerSends) {
    using Answer = test::PacedHttpServer::Answer;
    // About 64 KiB of body, served as a refusal page by the rows whose names say so.
    const std::string page = "<html>" + std::string(65536, ' ') + "</html>";
    struct Case {
        const char* name;
        std::string path;
        Answer answer;
        UpdateMessage message;
        std::string error;  // a part of LastError()
    };
    const std::vector<Case> cases {
        {"the description refused with a page without end", "mvupdate.txt", {404, page, true, 0},
         UpdateMessage::mLostFile, "the server answered 404"},
        {"its signature refused with a page without end", "mvupdate.txt.sig", {500, page, true, 0},
         UpdateMessage::mLostFile, "the server answered 500"},
        {"a file refused with a page without end", "marvolt", {404, page, true, 0}, UpdateMessage::mLostFile,
         "the server answered 404"},
        {"the description at 2 bytes a second", "mvupdate.txt", {200, {}, false, 2}, UpdateMessage::mConnLost,
         "did not arrive within 2 seconds; the update check gave up"},
        {"its signature at 2 bytes a second", "mvupdate.txt.sig", {200, {}, false, 2}, UpdateMessage::mConnLost,
         "did not arrive within 2 seconds; the update check gave up"},
        {"a file at 2 bytes a second", "marvolt", {200, {}, false, 2}, UpdateMessage::mConnLost,
         "The update's files did not arrive within 3 seconds; nothing was installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(srv / "");
        fs::create_directories(srv / "");
        ui = std::make_shared<RecordingUi>();
        Publish("1.5", {{"marvolt", "new program"}, {"update", "1.5\r\n"}});
        Answer answer = c.answer;
        // A row with no body of its own serves the published file's correct bytes, so only the
        // pacing differs from a normal download.
        if (answer.body.empty()) answer.body = Slurp(srv / c.path);  // the right bytes, dripped
        const auto before = FolderContent(app.Path());
        // Only the one path in the row is changed; every other file is served normally.
        test::PacedHttpServer server(Answers({{c.path, answer}}));
        // The limits are 2 s for the description and its signature and 3 s for the files, matching
        // the expected error texts.
        UpdatePack pack(UpdateTimeLimits {2s, 3s});
        Configure(pack, server.Url("mvupdate.txt"));

        ASSERT_TRUE(pack.CheckUpdate());
        // Bounded well above the limits, so a check that never ends fails the assertion instead of
        // hanging the test.
        ASSERT_TRUE(pack.WaitUntilIdle(20s));
        EXPECT_EQ(pack.LastResult(), UpdateResult::Failed);
        EXPECT_NE(pack.LastError().find(c.error), std::string::npos) << pack.LastError();
        EXPECT_EQ(FolderContent(app.Path()), before);
        const auto events = ui->Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), Message(c.message)), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "restart"), 0);
        // Taken in at most what the socket buffers hold beyond the bound.
        EXPECT_LT(server.BodyBytesSent(), 64u << 20);
    }
}

// A download killed with its program leaves its staged files; the next
// check removes them, and nothing else.
TEST_F(UpdatePackTest, TheNextCheckRemovesTheStagedFilesOfAKilledDownload) {
    Publish("1.5", {{"marvolt", "new program"}, {"update", "1.5\r\n"}});
    // Only ".marvolt.update~" and ".corvane.update~" must go; the others differ by a suffix, a
    // missing leading dot, no suffix at all, or an empty name before the suffix, and must stay.
    for (const char* name : {".marvolt.update~", ".corvane.update~", ".marvolt.update-old~", "marvolt.update~",
                             ".hidden", "..update~"})
        Spit(app / name, "left");
    // Both checks end without downloading anything, one finding no newer version and one refused
    // before any request, and each must still clean up.
    for (const auto& check : std::vector<std::function<void(UpdatePack&)>> {
             [](UpdatePack& p) { p.VersionNumber = "1.6"; },  // no update
             [](UpdatePack& p) { p.PublicKey.clear(); },      // refused before any request
         }) {
        // The staged files are recreated before each run, since the first run removed them.
        Spit(app / ".marvolt.update~", "left");
        Spit(app / ".corvane.update~", "left");
        RunCheck(check);
        EXPECT_FALSE(fs::exists(app / ".marvolt.update~"));
        EXPECT_FALSE(fs::exists(app / ".corvane.update~"));
        for (const char* kept : {".marvolt.update-old~", "marvolt.update~", ".hidden", "..update~", "marvolt", "update"})
            EXPECT_TRUE(fs::exists(app / kept)) << kept;
    }
}

// A server that accepts the connection and never answers.
class SilentServer {
public:
    // Binds to port 0 on loopback and listens with a backlog of 4; the kernel's chosen port is
    // read back for Url. It never writes anything.
    SilentServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0)
            throw std::runtime_error("cannot listen");
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { Close(); }
    // Waits (bounded) for the client's connection; true when it came.
    bool AcceptOne() {
        // Waits at most 10 s for the pack's connection; without one, AcceptOne returns false.
        pollfd p {listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted_ >= 0;
    }
    // Closing the accepted socket ends the client's wait for an answer. Both fields are reset to
    // -1, so the destructor's second Close does nothing.
    void Close() {
        if (accepted_ >= 0) close(accepted_);
        if (listener_ >= 0) close(listener_);
        accepted_ = listener_ = -1;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mvupdate.txt"; }

private:
    int listener_ = -1, accepted_ = -1, port_ = 0;
};

TEST_F(UpdatePackTest, CheckReturnsAtOnceAndASecondCheckWhileOneRunsDoesNothing) {
    SilentServer server;
    UpdatePack pack;
    Configure(pack, server.Url());

    ASSERT_TRUE(pack.CheckUpdate());
    // The caller is free while the pack waits for an answer that never comes.
    ASSERT_TRUE(server.AcceptOne());
    EXPECT_TRUE(pack.Busy());
    // A second CheckUpdate while one runs returns false and leaves the running check as it is.
    EXPECT_FALSE(pack.CheckUpdate());
    EXPECT_TRUE(pack.Busy());

    server.Close();  // the connection breaks: the check ends
    ASSERT_TRUE(pack.WaitUntilIdle(30s));
    EXPECT_EQ(pack.LastResult(), UpdateResult::Failed);
    // The broken connection is the only event: no question is asked, because no description ever
    // arrived.
    EXPECT_EQ(ui->Events(), std::vector<std::string> {Message(UpdateMessage::mConnLost)});
    // Once it has ended, a new check may start.
    EXPECT_TRUE(pack.CheckUpdate());
    EXPECT_TRUE(pack.WaitUntilIdle(30s));
}

TEST_F(UpdatePackTest, APackThatGoesAwayCancelsItsCheck) {
    SilentServer server;
    auto pack = std::make_unique<UpdatePack>();
    Configure(*pack, server.Url());
    ASSERT_TRUE(pack->CheckUpdate());
    ASSERT_TRUE(server.AcceptOne());
    pack.reset();  // returns at once; the thread stops at its next chance
    // Nothing to wait on but the UI, which the thread holds: it hears of no failure.
    std::this_thread::sleep_for(1500ms);
    // No event at all, not even mConnLost, after a wait well past the server's silence.
    EXPECT_TRUE(ui->Events().empty());
}

TEST(UpdateDescription, ReadsItsFormAndRefusesWhatCouldHarm) {
    const std::string hash(64, 'a');
    // The parser takes CRLF line ends, lines starting with "#", and blank lines; "Program=" marks
    // a file as the program, and an upper-case hash is stored in lower case, as checked below.
    auto d = ParseUpdateDescription("# release\r\nVersion=1.43\r\nNotes=n1\r\n\r\nProgram=" + hash + " 12 marvolt\r\nFile=" +
                                    std::string(64, 'B') + " 0 update\r\n");
    EXPECT_EQ(d.version, "1.43");
    EXPECT_DOUBLE_EQ(d.versionNumber, 1.43);
    ASSERT_EQ(d.files.size(), 2u);
    EXPECT_TRUE(d.files[0].program);
    EXPECT_EQ(d.files[0].size, 12u);
    EXPECT_EQ(d.files[1].sha256, std::string(64, 'b'));
    // Formatting and parsing again must keep the files and their order.
    EXPECT_EQ(ParseUpdateDescription(FormatUpdateDescription(d)).files[1].name, "update");

    // The refused rows are: no version, a three-part version, a repeated Version, a path with
    // "..", an absolute path, a name starting with a dot, a name with a space, a 63-character
    // hash, a negative size, a name listed twice, and an unknown key.
    for (const std::string& bad : std::vector<std::string> {
             "Notes=no version\n",
             "Version=1.4.3\n",
             "Version=1.5\nVersion=1.6\n",
             "Version=1.5\nFile=" + hash + " 1 ../marvolt\n",
             "Version=1.5\nFile=" + hash + " 1 /usr/bin/marvolt\n",
             "Version=1.5\nFile=" + hash + " 1 .bashrc\n",
             "Version=1.5\nFile=" + hash + " 1 a b\n",
             "Version=1.5\nFile=" + hash.substr(1) + " 1 marvolt\n",
             "Version=1.5\nFile=" + hash + " -1 marvolt\n",
             "Version=1.5\nFile=" + hash + " 1 marvolt\nProgram=" + hash + " 1 marvolt\n",
             "Version=1.5\nUrl=http://elsewhere/\n",
         })
        EXPECT_THROW(ParseUpdateDescription(bad), DescriptionError) << bad;
}

TEST(VersionNumber, ComparesAsDecimalNumbers) {
    // Compared as decimal numbers, not part by part: 1.5 is 1.50, which is above 1.42.
    EXPECT_GT(*ParseVersionNumber("1.5"), *ParseVersionNumber("1.42"));
    EXPECT_LT(*ParseVersionNumber("1.4"), *ParseVersionNumber("1.42"));
    // Surrounding spaces are ignored, and a trailing zero does not change the value.
    EXPECT_DOUBLE_EQ(*ParseVersionNumber(" 1.42 "), *ParseVersionNumber("1.420"));
    EXPECT_DOUBLE_EQ(*ParseVersionNumber("2"), 2.0);
    for (const char* bad : {"", " ", "abc", "1.4.2", "1,42", "1.42a", "1e3", "nan", "inf", "0x1"})
        EXPECT_FALSE(ParseVersionNumber(bad).has_value()) << bad;
}

TEST(ReleaseSignature, SignsAndVerifiesOnlyTheSameText) {
    auto keys = GenerateReleaseKeyPair();
    // The seed alone must yield the same public key as the generated pair.
    EXPECT_EQ(ReleaseKeyPairFromSeed(keys.seedHex).publicKeyHex, keys.publicKeyHex);
    const std::string sig = SignRelease(keys.seedHex, "Version=1.5\n");
    EXPECT_TRUE(VerifyRelease(keys.publicKeyHex, "Version=1.5\n", sig));
    EXPECT_FALSE(VerifyRelease(keys.publicKeyHex, "Version=1.6\n", sig));
    // Dropping the first two hex digits and appending "00" keeps the length but changes the bytes,
    // so verification must fail.
    EXPECT_FALSE(VerifyRelease(keys.publicKeyHex, "Version=1.5\n", sig.substr(2) + "00"));
    // An empty key or an empty signature makes verification return false rather than throw; only
    // signing with a seed that is not hex throws.
    EXPECT_FALSE(VerifyRelease("", "Version=1.5\n", sig));
    EXPECT_FALSE(VerifyRelease(keys.publicKeyHex, "Version=1.5\n", ""));
    EXPECT_THROW(SignRelease("not hex", "x"), SignatureError);
}

} // namespace
} // namespace mv
