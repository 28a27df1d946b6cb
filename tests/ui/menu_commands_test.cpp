// The menu commands on the offscreen platform, driven through the menu items
// as a user would, against the loopback FTP servers: the session by hand
// and the three transfers, quitting, the view switches, the dialogs, the log
// viewers and the version box.
#include "cipher/password_cipher.h"
#include "client/logs.h"
#include "client/ui/language_texts.h"
#include "client/ui/list_box.h"
#include "client/ui/main_window.h"
#include "client/ui/menu_commands.h"
#include "client/ui/message_boxes.h"
#include "client/ui/process_signals.h"
#include "platform/net/tcp_connection.h"
#include "client/ui/dialogs/form_adv_set.h"
#include "client/ui/dialogs/form_bas_set.h"
#include "client/ui/dialogs/form_clean_folder.h"
#include "client/ui/dialogs/form_exp_set.h"
#include "tests/support/services.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QProgressBar>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QCloseEvent>
#include <QWindow>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using mv::TActionState;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Box {
    mv::BoxKind kind;
    std::string text;
};

// An environment variable set for one test and put back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A program folder with a blank in its name (so every path the commands
// hand on holds one), the English language file, and a settings file that
// points at an FTP server with one receive pair and one send pair.
class MenuCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv menus-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        fs::create_directories(folder + "Language");
        fs::copy_file(MV_SOURCE_DIR "/Language/mvEnglish.ini", folder + "Language/mvEnglish.ini");
        for (const char* local : {"INBOX", "OUTBOX"}) fs::create_directories(folder + local);
        previous = mv::SetBoxHook([this](mv::BoxKind kind, const QString& text) {
            boxes.push_back({kind, text.toStdString()});
            return answer;
        });
    }
    void TearDown() override {
        window.reset();
        mv::SetBoxHook(previous);
        std::error_code ec;
        fs::remove_all(folder, ec);
        for (const auto& home : homesToClean) fs::remove_all(home, ec);
    }

    // The settings for a server on 127.0.0.1:port; extra lines go into
    // [Options] as they are.
    void Settings(int port, const std::string& system = "Message=0", const std::string& view = "StatusBar=1\r\nDebugView=1",
                  const std::string& extraOptions = "") {
        const auto& s = mv::test::TestServices();
        std::ofstream(folder + "Marvolt.ini", std::ios::binary)
            << "[System]\r\nLogStep=Month\r\n" << system << "\r\n"
            << "[View]\r\n" << view << "\r\n"
            << "[Options]\r\nLanguage=English\r\nLanguageFile=mvEnglish.ini\r\n"
            << "Host=127.0.0.1\r\nPort=" << port << "\r\nUserID=" << s.ftpUser << "\r\n"
            << "Password=" << mv::EncryptToHex(s.ftpPassword, mv::PasswordKey()) << "\r\n"
            << "TransferType=BIN\r\nPassive=1\r\nFileSender=CUSTOM\r\nTimeInterval=10\r\n"
            << "LocalInPath=" << folder << "INBOX\r\nRemoteOutPath=out/" << remote << "\r\n"
            << "LocalOutPath=" << folder << "OUTBOX\r\nRemoteInPath=in/" << remote << "\r\n"
            << extraOptions;
    }
    // Remote folders of this test on a server's home.
    void MakeRemoteFolders(const std::string& home) {
        for (const char* side : {"/out/", "/in/"}) fs::create_directories(home + side + remote);
        homesToClean.push_back(home + "/out/" + remote);
        homesToClean.push_back(home + "/in/" + remote);
    }
    mv::TFormMarvolt& Open() {
        window = std::make_unique<mv::TFormMarvolt>(folder, std::vector<std::string>{});
        return *window;
    }
    std::string Setting(const std::string& section, const std::string& key) const {
        const std::string text = ReadAll(folder + "Marvolt.ini");
        const size_t at = text.find("[" + section + "]");
        if (at == std::string::npos) return "?";
        const size_t k = text.find("\r\n" + key + "=", at);
        if (k == std::string::npos) return "?";
        const size_t v = k + key.size() + 3;
        return text.substr(v, text.find("\r\n", v) - v);
    }
    std::vector<std::string> ScreenLines() const {
        std::vector<std::string> out;
        for (const QString& line : window->LogListBox->Items()) out.push_back(line.toStdString());
        return out;
    }
    bool ScreenHas(const std::string& part) const {
        for (const auto& line : ScreenLines())
            if (Contains(line, part)) return true;
        return false;
    }

    // The menu state the window shows, by its items.
    TActionState State() const {
        if (!window->m1->isEnabled()) return TActionState::asBusy;
        return window->m13->isEnabled() ? TActionState::asConnected : TActionState::asIdle;
    }
    // The action left nothing open behind it.
    void ExpectActionClosed() const {
        mv::Client& c = window->Engine();
        EXPECT_FALSE(c.Log.SysLogOpen());
        EXPECT_FALSE(c.Log.TransferLogOpen());
        EXPECT_FALSE(c.IniFile);
        EXPECT_TRUE(window->MainMenu1->isEnabled());
        EXPECT_TRUE(window->Panel1->isEnabled());
    }

    std::string folder;
    std::string remote = mv::test::UniqueName("menu", "");
    std::vector<std::string> homesToClean;
    std::vector<Box> boxes;
    bool answer = false;
    mv::BoxHook previous;
    std::unique_ptr<mv::TFormMarvolt> window;
};

// ---------------------------------------------------------------------------
// The session by hand

struct TransferCase {
    const char* item;
    bool receives;
    bool sends;
};

TEST_F(MenuCommandsTest, ServersTransferCommandsRunOnTheOpenSessionThenDisconnect) {
    const auto& pyftpd = mv::test::TestServices().pyftpd;
    MakeRemoteFolders(pyftpd.home);
    // AllowReceive and AllowSend are for the automatic cycle only.
    Settings(pyftpd.port, "Message=0", "StatusBar=1\r\nDebugView=1", "AllowReceive=0\r\nAllowSend=0\r\n");
    mv::TFormMarvolt& w = Open();

    for (const TransferCase c : {TransferCase{"m14", true, false}, TransferCase{"m15", false, true},
                                 TransferCase{"m16", true, true}}) {
        SCOPED_TRACE(c.item);
        const std::string incoming = mv::test::UniqueName("r");
        const std::string outgoing = mv::test::UniqueName("s");
        mv::test::PutFile(pyftpd.home, "out/" + remote + "/" + incoming, "in");
        std::ofstream(folder + "OUTBOX/" + outgoing) << "out";

        w.m12->trigger();
        ASSERT_EQ(State(), TActionState::asConnected);
        ASSERT_TRUE(w.Engine().FtpClient);
        EXPECT_TRUE(w.Engine().LastConnectOk);
        ExpectActionClosed();

        // The lines the cycle writes show the controls off meanwhile.
        bool offWhileLogging = false;
        const auto watch = QObject::connect(w.LogListBox->model(), &QAbstractItemModel::rowsInserted, [&] {
            offWhileLogging = offWhileLogging || (!w.MainMenu1->isEnabled() && !w.Panel1->isEnabled());
        });
        w.findChild<QAction*>(c.item)->trigger();
        QObject::disconnect(watch);

        EXPECT_TRUE(offWhileLogging);
        EXPECT_EQ(fs::exists(folder + "INBOX/" + incoming), c.receives);
        EXPECT_EQ(mv::test::FileExists(pyftpd.home, "out/" + remote + "/" + incoming), !c.receives);
        EXPECT_EQ(mv::test::FileExists(pyftpd.home, "in/" + remote + "/" + outgoing), c.sends);
        EXPECT_EQ(fs::exists(folder + "OUTBOX/" + outgoing), !c.sends);
        // The closing disconnect ran: the session is gone.
        EXPECT_FALSE(w.Engine().FtpClient);
        EXPECT_EQ(State(), TActionState::asIdle);
        EXPECT_TRUE(w.m11->isEnabled());
        ExpectActionClosed();
        // Leftovers of this round go before the next.
        mv::test::RemoveFile(pyftpd.home, "out/" + remote + "/" + incoming);
        fs::remove(folder + "OUTBOX/" + outgoing);
    }
}

TEST_F(MenuCommandsTest, ServersFailingCycleIsShownAndKeepsTheSessionOpen) {
    const auto& pyftpd = mv::test::TestServices().pyftpd;
    MakeRemoteFolders(pyftpd.home);
    // A run-before program with an interval that is no number ends the send
    // cycle with a failure that reaches the command.
    Settings(pyftpd.port, "Message=0", "StatusBar=1\r\nDebugView=1",
             "RunBefore=1\r\nExclusiveRunBefore=1\r\nProgramRunBefore=true\r\n");
    std::string text = ReadAll(folder + "Marvolt.ini");
    text.replace(text.find("TimeInterval=10"), 15, std::string("TimeInterval=ten"));
    std::ofstream(folder + "Marvolt.ini", std::ios::binary) << text;
    mv::TFormMarvolt& w = Open();
    w.m12->trigger();
    ASSERT_EQ(State(), TActionState::asConnected);
    boxes.clear();

    w.m15->trigger();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, mv::BoxKind::Error);
    // Everything is let go, but no closing disconnect ran.
    ASSERT_TRUE(w.Engine().FtpClient);
    EXPECT_EQ(State(), TActionState::asConnected);
    ExpectActionClosed();
    w.m13->trigger();
    EXPECT_FALSE(w.Engine().FtpClient);
    EXPECT_EQ(State(), TActionState::asIdle);
}

TEST_F(MenuCommandsTest, ServersCycleThatLostTheConnectionEndsIdleWithoutDisconnect) {
    std::optional<mv::test::PrivateFtpServer> server;
    server.emplace();
    MakeRemoteFolders(server->home);
    Settings(server->port);
    // The version check below asks a loopback address nobody answers on.
    std::ofstream(folder + "Upgrade.ini") << "[Upgrade]\nInternetAddress=http://127.0.0.1:9/mvupdate.txt\n"
                                             "PrivateAddress=http://127.0.0.1:9/mvupdate.txt\n";
    mv::TFormMarvolt& w = Open();
    w.m12->trigger();
    ASSERT_EQ(State(), TActionState::asConnected);

    server.reset();  // the server dies under the open session
    w.m14->trigger();

    // No disconnect ran, so the broken session is still there for the next
    // dialog command, the automatic mode or the shutdown to free.
    ASSERT_TRUE(w.Engine().FtpClient);
    EXPECT_FALSE(w.Engine().FtpClient->Connected());
    EXPECT_EQ(State(), TActionState::asIdle);
    ExpectActionClosed();

    w.m52->trigger();  // a command that closes the session first
    EXPECT_FALSE(w.Engine().FtpClient);
}

TEST_F(MenuCommandsTest, ServersFailedConnectLeavesIdleAndSilencesTheNextConnectTest) {
    int closedPort = 0;
    {
        mv::test::PrivateFtpServer gone;
        closedPort = gone.port;
    }
    Settings(closedPort, "Message=1");
    mv::TFormMarvolt& w = Open();
    w.m12->trigger();

    EXPECT_EQ(State(), TActionState::asIdle);
    EXPECT_FALSE(w.Engine().LastConnectOk);
    EXPECT_FALSE(w.Engine().FtpClient);
    ExpectActionClosed();

    // The connect test always dials port 21; only where we may listen there
    // can it succeed.
    mv::TcpListener port21;
    try {
        port21.Listen("127.0.0.1", 21);
    } catch (const std::exception&) {
        GTEST_SKIP() << "port 21 not available for the connect test";
    }
    boxes.clear();
    w.m11->trigger();
    EXPECT_TRUE(ScreenHas("INFO:Connect Test Succeeded!"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(State(), TActionState::asIdle);
    ExpectActionClosed();
}

// A keep-alive interval of 0 or below from a language file never fires, as
// the old window timers did, whether the file comes before the connect or
// while the session stands; a later positive interval brings the NOOPs back.
TEST_F(MenuCommandsTest, ServersKeepAliveIntervalOfZeroFromALanguageFileSendsNoNoop) {
    mv::test::PrivateFtpServer server;
    Settings(server.port);
    const std::string every100ms = folder + "Language/mvFast.ini";
    std::ofstream(every100ms, std::ios::binary) << "[FormMarvolt]\r\nTimer2.Interval=100\r\n";
    mv::TFormMarvolt& w = Open();
    auto noops = [&] {
        int n = 0;
        for (const QString& line : w.DebugListBox->Items()) n += line.contains("Sent: NOOP") ? 1 : 0;
        return n;
    };
    const struct {
        const char* interval;
        bool beforeConnect;
    } cases[] = {{"0", false}, {"0", true}, {"-5", false}, {"-5", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.interval) + (c.beforeConnect ? " before the connect" : " while connected"));
        const std::string file = folder + "Language/mvZero.ini";
        std::ofstream(file, std::ios::binary) << "[FormMarvolt]\r\nTimer2.Interval=" << c.interval << "\r\n";
        if (c.beforeConnect) mv::ApplyLanguageToForm(&w, file);
        w.m12->trigger();
        ASSERT_EQ(State(), TActionState::asConnected);
        if (!c.beforeConnect) mv::ApplyLanguageToForm(&w, file);
        const int before = noops();
        QTest::qWait(300);
        EXPECT_EQ(noops(), before);

        mv::ApplyLanguageToForm(&w, every100ms);
        EXPECT_TRUE(QTest::qWaitFor([&] { return noops() > before; }, 10000));
        w.m13->trigger();
        ASSERT_EQ(State(), TActionState::asIdle);
    }
}

// ---------------------------------------------------------------------------
// Quitting

TEST_F(MenuCommandsTest, QuitAsksFirstAndTheCloseButtonDoesNot) {
    Settings(1);
    mv::TFormMarvolt& w = Open();
    w.show();
    QSignalSpy closed(&w, &mv::TFormMarvolt::Closed);

    answer = false;
    w.m18->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, mv::BoxKind::Question);
    EXPECT_EQ(boxes[0].text, "Do you really want to quit Marvolt?");
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(fs::exists(folder + "mvini.bak"));

    answer = true;
    w.m18->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(fs::exists(folder + "mvini.bak"));

    // The close button: no question, the same shutdown.
    window.reset();
    fs::remove(folder + "mvini.bak");
    boxes.clear();
    mv::TFormMarvolt& again = Open();
    again.show();
    const std::string log = again.Engine().Log.SysLogFileName();
    again.close();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadAll(folder + "mvini.bak"), ReadAll(folder + "Marvolt.ini"));
    const std::string text = ReadAll(log);
    EXPECT_TRUE(Contains(text.substr(text.rfind("INFO:Start Marvolt System!")), "INFO:Marvolt System Close!"));
}

// A close while a transfer runs: by the window's close button (Alt+F4 sends
// the same close) or by an end request (SIGTERM), during "&Receive Only",
// "R&eceive && Send" and a cycle of the automatic mode started by its
// button. The server sends slowly, so the close comes once the first bytes
// are in TMP and the transfer still runs. The transfer is aborted, and no
// further file starts: the outbox file stays.
struct CloseCase {
    const char* name;
    bool automatic;
    bool bySignal;
    bool andSend = false;
};

TEST_F(MenuCommandsTest, ServersCloseDuringATransferWaitsForTheActionAndLosesNoFile) {
    for (const CloseCase c : {CloseCase{"close button, Receive Only", false, false},
                              CloseCase{"SIGTERM, Receive Only", false, true},
                              CloseCase{"close button, Receive && Send", false, false, true},
                              CloseCase{"close button, automatic cycle", true, false},
                              CloseCase{"SIGTERM, automatic cycle", true, true}}) {
        SCOPED_TRACE(c.name);
        mv::test::PrivateFtpServer server({"--retr-rate", "20000"});
        MakeRemoteFolders(server.home);
        const std::string name = mv::test::UniqueName("big", ".bin");
        const std::string body = mv::test::NoiseBytes(200000, 7);
        mv::test::PutFile(server.home, "out/" + remote + "/" + name, body);
        std::ofstream(folder + "OUTBOX/waiting.txt") << "00:IFTMIN:1:2:CUSTOM:CENTRE:x\n";
        Settings(server.port, "Message=0", "StatusBar=1\r\nDebugView=1", "AllowStartAuto=1\r\n");
        fs::remove_all(folder + "LOG");
        fs::remove(folder + "mvini.bak");
        mv::TFormMarvolt& w = Open();
        w.show();
        std::optional<mv::CloseRequests> endRequests;
        if (c.bySignal) {
            endRequests.emplace();
            endRequests->CloseOnRequest(w);
        }
        QSignalSpy closed(&w, &mv::TFormMarvolt::Closed);

        bool asked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            std::error_code ec;
            const auto size = fs::file_size(folder + "TMP/" + name, ec);
            if (asked || ec || size == 0) return;
            asked = true;
            if (c.bySignal)
                std::raise(SIGTERM);
            else
                w.close();
        });
        watch.start(10);
        if (c.automatic) {
            ASSERT_TRUE(w.Button1->isEnabled());
            w.Button1->click();
        } else {
            w.m12->trigger();
            ASSERT_EQ(State(), TActionState::asConnected);
            (c.andSend ? w.m16 : w.m14)->trigger();
        }
        watch.stop();
        ASSERT_TRUE(asked) << "the transfer ended before the close came";

        // The shutdown ran once, after the action: backup, closing line last.
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(ReadAll(folder + "mvini.bak"), ReadAll(folder + "Marvolt.ini"));
        const std::string log = ReadAll(w.Engine().Log.SysLogFileName());
        const size_t closing = log.find("INFO:Marvolt System Close!");
        ASSERT_NE(closing, std::string::npos) << log;
        EXPECT_EQ(closing, log.rfind("INFO:Marvolt System Close!"));
        EXPECT_TRUE(Contains(log, "INFO:Abort Transfer!")) << log;
        // The pair ended with the aborted file, and nothing was sent.
        EXPECT_FALSE(Contains(log, "INFO:End Receive!")) << log;
        EXPECT_FALSE(Contains(log, "Start Upload File->")) << log;
        EXPECT_TRUE(fs::exists(folder + "OUTBOX/waiting.txt"));
        EXPECT_LT(log.rfind("INFO:Disconnected."), closing) << log;
        EXPECT_FALSE(w.Engine().FtpClient);
        EXPECT_FALSE(w.Engine().Log.SysLogOpen());

        // The file in flight: whole in the inbox with its lines, or still on
        // the server and not in the inbox.
        if (mv::test::FileExists(server.home, "out/" + remote + "/" + name)) {
            EXPECT_FALSE(fs::exists(folder + "INBOX/" + name));
            EXPECT_FALSE(Contains(log, "Success Download File->" + name));
        } else {
            EXPECT_EQ(ReadAll(folder + "INBOX/" + name), body);
            EXPECT_TRUE(Contains(log, "INFO:Success Download File->" + name)) << log;
            EXPECT_TRUE(Contains(ReadAll(w.Engine().Log.TransferLogFileName()), "Download File->" + name));
        }
        fs::remove(folder + "INBOX/" + name);
        window.reset();
    }
}

// A close of the window while a run-before program is waited for (a manual
// send: no time limit) ends the wait at once, as an end signal does: the
// program is ended, nothing is sent, and the window closes after the send.
TEST_F(MenuCommandsTest, ServersCloseDuringAWaitedProgramEndsItAndTheSend) {
    for (const CloseCase c : {CloseCase{"close button", false, false}, CloseCase{"SIGTERM", false, true}}) {
        SCOPED_TRACE(c.name);
        const auto& pyftpd = mv::test::TestServices().pyftpd;
        MakeRemoteFolders(pyftpd.home);
        const std::string script = folder + "wait.sh";
        std::ofstream(script) << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/wait.pid~\"\n"
                                 "mv \"$(dirname \"$0\")/wait.pid~\" \"$(dirname \"$0\")/wait.pid\"\nexec sleep 100\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::remove(folder + "wait.pid");
        std::ofstream(folder + "OUTBOX/waiting.txt") << "00:IFTMIN:1:2:CUSTOM:CENTRE:x\n";
        Settings(pyftpd.port, "Message=0", "StatusBar=1\r\nDebugView=1",
                 "RunBefore=1\r\nExclusiveRunBefore=1\r\nProgramRunBefore=" + script + "\r\n");
        fs::remove_all(folder + "LOG");
        mv::TFormMarvolt& w = Open();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        std::optional<mv::CloseRequests> endRequests;
        if (c.bySignal) {
            endRequests.emplace();
            endRequests->CloseOnRequest(w);
        }
        QSignalSpy closed(&w, &mv::TFormMarvolt::Closed);
        w.m12->trigger();
        ASSERT_EQ(State(), TActionState::asConnected);

        // Once the program runs, the close comes from outside the window
        // thread, which is inside the wait; a wait that does not end is cut
        // short after 10 s, so the test ends either way.
        std::atomic<bool> sendReturned{false};
        std::atomic<bool> cutShort{false};
        std::atomic<pid_t> program{0};
        QWindow* handle = w.windowHandle();
        std::thread closer([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!fs::exists(folder + "wait.pid") && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid_t pid = 0;
            std::ifstream(folder + "wait.pid") >> pid;
            program = pid;
            if (pid <= 0) return;
            if (c.bySignal)
                ::kill(::getpid(), SIGTERM);
            else  // the window manager's close, as the close button gives it
                QCoreApplication::postEvent(handle, new QCloseEvent);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!sendReturned && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!sendReturned) {
                cutShort = true;
                ::kill(pid, SIGKILL);
            }
        });
        w.m15->trigger();
        sendReturned = true;
        closer.join();
        QCoreApplication::processEvents();

        ASSERT_GT(program.load(), 0) << "the program did not start";
        EXPECT_FALSE(cutShort) << "the wait went on after the close";
        EXPECT_EQ(::kill(program, 0), -1);  // ended, and reaped
        EXPECT_EQ(closed.count(), 1);
        const std::string log = ReadAll(w.Engine().Log.SysLogFileName());
        EXPECT_TRUE(Contains(log, "INFO:Run Program " + script)) << log;
        EXPECT_FALSE(Contains(log, "Start Upload File->")) << log;
        EXPECT_TRUE(Contains(log, "INFO:Marvolt System Close!")) << log;
        EXPECT_TRUE(fs::exists(folder + "OUTBOX/waiting.txt"));
        EXPECT_FALSE(w.Engine().FtpClient);
        fs::remove(folder + "OUTBOX/waiting.txt");
        window.reset();
    }
}

// The automatic mode against a server slow enough that the window is
// serviced inside every FTP call of a cycle, with an interval far shorter
// than a cycle: a tick cannot start a second cycle inside the first (each
// cycle connects, receives, sends and disconnects before the next one
// connects), and each next cycle comes an interval after the last line of
// the one before, not at once after it, as a timer counted from the cycle's
// start would make it.
TEST_F(MenuCommandsTest, ServersATickDuringACycleStartsNoSecondCycleAndTheNextIsTimedFromTheEnd) {
    mv::test::PrivateFtpServer server({"--slow", "0.06"});
    MakeRemoteFolders(server.home);
    Settings(server.port, "Message=0", "StatusBar=1\r\nDebugView=1", "AllowStartAuto=1\r\n");
    std::string ini = ReadAll(folder + "Marvolt.ini");
    ini.replace(ini.find("TimeInterval=10"), 15, "TimeInterval=0.005");  // 300 ms
    std::ofstream(folder + "Marvolt.ini", std::ios::binary) << ini;
    const auto interval = std::chrono::milliseconds(300);
    mv::TFormMarvolt& w = Open();
    w.show();

    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    QObject::connect(w.LogListBox->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) {
                         for (int row = first; row <= last; ++row)
                             lines.emplace_back(w.LogListBox->Item(row).toStdString(), Clock::now());
                     });
    const std::vector<std::string> steps = {"INFO:Connecting to", "INFO:Begin Receive", "INFO:Begin Send",
                                            "INFO:Disconnecting from"};
    const auto cyclesBegun = [&] {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return Contains(l.first, steps[0]); });
    };
    ASSERT_TRUE(w.Button1->isEnabled());
    w.Button1->click();  // the first cycle, at once
    const auto giveUp = Clock::now() + std::chrono::seconds(40);
    // Between cycles only: a cycle runs inside processEvents and is over when it returns.
    while (cyclesBegun() < 4 && Clock::now() < giveUp) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(w.Button1->isEnabled());
    w.Button1->click();  // stopped
    ASSERT_GE(cyclesBegun(), 4);

    // The cycles, each from its connect to the line before the next connect.
    std::vector<std::vector<std::size_t>> cycles;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Contains(lines[i].first, steps[0])) cycles.emplace_back();
        if (!cycles.empty()) cycles.back().push_back(i);
    }
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k + 1));
        std::vector<std::string> taken;
        for (std::size_t i : cycles[k])
            for (const std::string& step : steps)
                if (Contains(lines[i].first, step)) taken.push_back(step);
        EXPECT_EQ(taken, steps);
        if (k == 0) continue;
        const auto lastOfBefore = lines[cycles[k].front() - 1].second;
        const auto start = lines[cycles[k].front()].second;
        const auto took = lastOfBefore - lines[cycles[k - 1].front()].second;
        EXPECT_GT(took, interval) << "a cycle shorter than the interval shows nothing";
        EXPECT_GE(start - lastOfBefore, interval * 8 / 10)
            << "the cycle came " << (start - lastOfBefore) / std::chrono::milliseconds(1) << " ms after the last one";
    }
}

// ---------------------------------------------------------------------------
// The view switches

TEST_F(MenuCommandsTest, ViewSwitchesChangeTheHeightAndWriteTheirKeys) {
    using W = mv::TFormMarvolt;
    Settings(1);
    W& w = Open();
    const int start = w.ClientHeight();
    const int trace = w.DebugListBox->height();
    ASSERT_GT(trace, 0);

    w.m22->trigger();  // off
    EXPECT_TRUE(w.StatusBar1->isHidden());
    EXPECT_EQ(w.ClientHeight(), start - W::kStatusBarHeight);
    EXPECT_EQ(Setting("View", "StatusBar"), "0");
    EXPECT_EQ(w.DebugListBox->height(), trace);  // the trace view keeps its height
    w.m22->trigger();  // on
    EXPECT_FALSE(w.StatusBar1->isHidden());
    EXPECT_EQ(w.ClientHeight(), start);
    EXPECT_EQ(Setting("View", "StatusBar"), "1");

    w.m23->trigger();  // off
    EXPECT_EQ(w.DebugViewHeight, trace);
    EXPECT_TRUE(w.DebugListBox->isHidden());
    EXPECT_TRUE(w.Splitter1->isHidden());
    EXPECT_FALSE(w.Engine().TraceActive);
    EXPECT_EQ(w.ClientHeight(), start - trace);
    EXPECT_EQ(Setting("View", "DebugView"), "0");
    w.m23->trigger();  // on
    EXPECT_FALSE(w.DebugListBox->isHidden());
    EXPECT_TRUE(w.Engine().TraceActive);
    EXPECT_EQ(w.ClientHeight(), start);
    EXPECT_EQ(w.DebugListBox->height(), trace);
    EXPECT_EQ(Setting("View", "DebugView"), "1");
    EXPECT_FALSE(w.Engine().IniFile);
}

TEST_F(MenuCommandsTest, TraceViewHiddenAtStartUpComesBackAtItsRememberedHeight) {
    Settings(1, "Message=0", "StatusBar=1\r\nDebugView=0");
    mv::TFormMarvolt& w = Open();
    const int hidden = w.ClientHeight();
    const int remembered = w.DebugViewHeight;
    ASSERT_GT(remembered, 0);
    w.m23->trigger();
    EXPECT_EQ(w.ClientHeight(), hidden + remembered);
    EXPECT_EQ(w.DebugViewHeight, remembered);
}

// ---------------------------------------------------------------------------
// The dialogs

struct DialogCase {
    const char* item;
    std::function<bool(QWidget*)> isIt;
};

TEST_F(MenuCommandsTest, ServersDialogCommandsCloseTheSessionShowTheDialogAndReload) {
    const auto& pyftpd = mv::test::TestServices().pyftpd;
    Settings(pyftpd.port, "Message=0\r\nExpert=1");
    mv::TFormMarvolt& w = Open();
    w.show();

    const DialogCase cases[] = {
        {"m31", [](QWidget* d) { return dynamic_cast<mv::TFormBasSet*>(d) != nullptr; }},
        {"m32", [](QWidget* d) { return dynamic_cast<mv::TFormAdvSet*>(d) != nullptr; }},
        {"m33", [](QWidget* d) { return dynamic_cast<mv::TFormExpSet*>(d) != nullptr; }},
        {"m43", [](QWidget* d) { return dynamic_cast<mv::TFormCleanFolder*>(d) != nullptr; }},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.item);
        w.m12->trigger();
        ASSERT_TRUE(w.Engine().FtpClient);
        w.DirectoryListBox->Add(std::string("left over"));

        bool seen = false, sessionClosed = false, controlsOff = false, dialogUsable = false;
        QTimer::singleShot(0, [&] {
            QDialog* d = nullptr;
            QTRY_VERIFY((d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr);
            seen = c.isIt(d);
            sessionClosed = !w.Engine().FtpClient && State() == TActionState::asIdle &&
                            w.DirectoryListBox->Count() == 0;
            controlsOff = !w.MainMenu1->isEnabled();
            dialogUsable = d->isEnabled();
            // A setting changed meanwhile is loaded once the dialog closes.
            std::string text = ReadAll(folder + "Marvolt.ini");
            text.replace(text.find("Host=127.0.0.1"), 14, std::string("Host=localhost"));
            std::ofstream(folder + "Marvolt.ini", std::ios::binary) << text;
            d->reject();
        });
        w.findChild<QAction*>(c.item)->trigger();

        EXPECT_TRUE(seen);
        EXPECT_TRUE(sessionClosed);
        EXPECT_TRUE(controlsOff);
        EXPECT_TRUE(dialogUsable);
        EXPECT_EQ(w.Engine().Config.FtpHost, "localhost");
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ExpectActionClosed();
        // Back to the address the loopback server answers on.
        std::string text = ReadAll(folder + "Marvolt.ini");
        text.replace(text.find("Host=localhost"), 14, std::string("Host=127.0.0.1"));
        std::ofstream(folder + "Marvolt.ini", std::ios::binary) << text;
    }
}

// ---------------------------------------------------------------------------
// The log viewers and the help menu

// Records when a widget is painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* watched) { watched->installEventFilter(this); }
    std::vector<std::chrono::steady_clock::time_point> paints;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) paints.push_back(std::chrono::steady_clock::now());
        return false;
    }
};

TEST_F(MenuCommandsTest, LogViewersGetTheFileAsOneArgumentAndAreWaitedFor) {
    Settings(1);
    // The viewer writes its arguments one a line, a moment after it started:
    // the command must wait for it.
    const std::string viewer = folder + "my viewer.sh";
    const std::string record = folder + "arguments.txt";
    std::ofstream(viewer) << "#!/bin/sh\nsleep 0.2\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record
                          << "\"\n";
    fs::permissions(viewer, fs::perms::owner_all);
    ScopedEnv env("MV_TEXT_VIEWER", "\"" + viewer + "\" --wait");
    mv::TFormMarvolt& w = Open();
    const mv::Logs& logs = w.Engine().Log;
    const std::string month = mv::LogDateSuffix("");

    const std::pair<const char*, std::string> cases[] = {
        {"m44", logs.SysLogFileName()},
        {"m45", logs.TransferLogFileName()},
        {"m46", folder + "LOG/MVTRAY" + month + ".LOG"},
        {"m47", folder + "LOG/MVSRV" + month + ".LOG"},
    };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QPushButton other(QStringLiteral("other"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    PaintRecorder paints(w.Label1);
    for (const auto& [item, path] : cases) {
        SCOPED_TRACE(item);
        fs::remove(record);
        // While the viewer runs the window is repainted, and a click made
        // meanwhile is dropped, not run once the viewer has closed.
        w.Label1->update();
        const QPoint centre = other.rect().center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(&other, new QMouseEvent(type, centre, other.mapToGlobal(centre), Qt::LeftButton,
                                                               type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                               Qt::NoModifier));
        paints.paints.clear();
        const auto begin = std::chrono::steady_clock::now();
        w.findChild<QAction*>(item)->trigger();
        const auto end = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        EXPECT_EQ(ReadAll(record), "--wait\n" + path + "\n");
        EXPECT_FALSE(logs.SysLogOpen());
        EXPECT_TRUE(std::any_of(paints.paints.begin(), paints.paints.end(),
                                [&](const auto& at) { return at >= begin && at <= end; }));
        EXPECT_EQ(clicks, 0);
    }
    EXPECT_TRUE(Contains(logs.SysLogFileName(), "menus-"));
}

TEST_F(MenuCommandsTest, AViewerThatCannotStartIsReported) {
    const std::string viewer = folder + "no such viewer";
    ScopedEnv env("MV_TEXT_VIEWER", "\"" + viewer + "\"");
    const std::string line = "ERROR:The log viewer \"" + viewer +
                             "\" could not be started; the setting MV_TEXT_VIEWER chooses the viewer.";
    for (const bool messageMode : {false, true}) {
        SCOPED_TRACE(messageMode ? "Message=1" : "Message=0");
        Settings(1, messageMode ? "Message=1" : "Message=0");
        mv::TFormMarvolt& w = Open();
        for (const char* item : {"m44", "m45", "m46", "m47"}) {
            SCOPED_TRACE(item);
            boxes.clear();
            w.findChild<QAction*>(item)->trigger();
            ASSERT_FALSE(ScreenLines().empty());
            EXPECT_TRUE(Contains(ScreenLines().back(), line)) << ScreenLines().back();
            // The system log has it too, and is closed again.
            const std::string log = ReadAll(w.Engine().Log.SysLogFileName());
            EXPECT_TRUE(Contains(log.substr(log.rfind("\r\n", log.size() - 3)), line)) << log;
            EXPECT_FALSE(w.Engine().Log.SysLogOpen());
            ASSERT_EQ(boxes.size(), messageMode ? 1u : 0u);
            if (messageMode) {
                EXPECT_TRUE(Contains(boxes[0].text, line));
                EXPECT_EQ(boxes[0].kind, mv::BoxKind::Error);
            }
        }
    }
}

TEST_F(MenuCommandsTest, HomePageGoesToTheDesktopOpenerWithoutWaiting) {
    Settings(1);
    // Programs are looked for beside Marvolt first, so this opener stands in
    // for the desktop's.
    const std::string record = folder + "opened.txt";
    std::ofstream(folder + "xdg-open") << "#!/bin/sh\nsleep 0.5\nprintf '%s\\n' \"$@\" > \"" << record << "\"\n";
    fs::permissions(folder + "xdg-open", fs::perms::owner_all);
    ScopedEnv page("MV_HOME_PAGE", "https://edi.example/start page");
    mv::TFormMarvolt& w = Open();
    w.m51->trigger();
    EXPECT_FALSE(fs::exists(record));  // not waited for
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(record) && !ReadAll(record).empty(), 5000);
    EXPECT_EQ(ReadAll(record), "https://edi.example/start page\n");
}

TEST(MenuSettings, ViewerAndHomePageFollowTheEnvironment) {
    {
        ScopedEnv viewer("MV_TEXT_VIEWER", "");
        ScopedEnv visual("VISUAL", "");
        EXPECT_EQ(mv::TextViewerCommand(), std::vector<std::string>{"xdg-open"});
    }
    {
        ScopedEnv viewer("MV_TEXT_VIEWER", "");
        ScopedEnv visual("VISUAL", "gvim -f");
        EXPECT_EQ(mv::TextViewerCommand(), (std::vector<std::string>{"gvim", "-f"}));
    }
    {
        ScopedEnv viewer("MV_TEXT_VIEWER", "mousepad");
        ScopedEnv visual("VISUAL", "gvim -f");
        EXPECT_EQ(mv::TextViewerCommand(), std::vector<std::string>{"mousepad"});
    }
    {
        ScopedEnv page("MV_HOME_PAGE", "");
        EXPECT_EQ(mv::HomePageAddress(), mv::kDefaultHomePage);
    }
    ScopedEnv page("MV_HOME_PAGE", "https://edi.example/");
    EXPECT_EQ(mv::HomePageAddress(), "https://edi.example/");
}

TEST_F(MenuCommandsTest, AboutShowsTheVersionOnScreenOnly) {
    struct Case {
        bool serviceMode;
        bool screenLine;
    };
    Settings(1, "Message=1");
    mv::TFormMarvolt& w = Open();
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.serviceMode);
        w.Engine().ServiceMode = c.serviceMode;
        w.LogListBox->Clear();
        boxes.clear();
        w.m53->trigger();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "   Version 1.42   ");
        EXPECT_EQ(w.LogListBox->Count(), c.screenLine ? 1 : 0);
        if (c.screenLine) {
            const std::string line = ScreenLines().back();
            EXPECT_EQ(line.substr(20), "Version 1.42");
            EXPECT_EQ(w.LogListBox->ItemIndex(), 0);
        }
        EXPECT_FALSE(Contains(ReadAll(w.Engine().Log.SysLogFileName()), "Version 1.42"));
        EXPECT_FALSE(w.Engine().Log.SysLogOpen());
    }
    // Outside message mode: the line without the box.
    w.Engine().ServiceMode = false;
    w.Engine().MessageMode = false;
    boxes.clear();
    w.m53->trigger();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(Contains(ScreenLines().back(), "Version 1.42"));
}

TEST_F(MenuCommandsTest, AbortAndClearCommands) {
    Settings(1);
    mv::TFormMarvolt& w = Open();
    w.m17->trigger();  // hidden and disabled: the menu never runs it
    EXPECT_FALSE(w.Engine().AbortRequested);
    w.m17Click();
    EXPECT_TRUE(w.Engine().AbortRequested);
    EXPECT_TRUE(Contains(ScreenLines().back(), "INFO:Abort Transfer!"));
    EXPECT_FALSE(w.Engine().Log.SysLogOpen());

    w.DebugListBox->Add(std::string("trace"));
    w.m42->trigger();
    EXPECT_EQ(w.LogListBox->Count(), 0);
    EXPECT_EQ(w.DebugListBox->Count(), 1);
    w.m41->trigger();
    EXPECT_EQ(w.DebugListBox->Count(), 0);
}

// ---------------------------------------------------------------------------
// The window while data flows


// A download from a server that sends a little every 10 ms never lets a
// socket call wait 50 ms; the window must still be repainted as the queue
// asks (an uncovered window, a timer), not only where a status text paints
// itself.
TEST_F(MenuCommandsTest, ServersWindowKeepsRepaintingWhileALongDownloadFlows) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    mv::test::PrivateFtpServer server({"--pace", "0.01"});
    MakeRemoteFolders(server.home);
    Settings(server.port);
    const std::string name = mv::test::UniqueName("slow", ".bin");
    mv::test::PutFile(server.home, "out/" + remote + "/" + name, mv::test::NoiseBytes(400 * 1024));
    mv::TFormMarvolt& w = Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.m12->trigger();
    ASSERT_EQ(State(), TActionState::asConnected);

    // Something on the queue wants the logo repainted all the time.
    QTimer invalidate;
    invalidate.setTimerType(Qt::PreciseTimer);
    QObject::connect(&invalidate, &QTimer::timeout, [&w] { w.Label1->update(); });
    invalidate.start(10);
    PaintRecorder recorder(w.Label1);
    std::vector<Clock::time_point> flowing;  // the moments the progress moved
    QObject::connect(w.ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
        if (value > 0) flowing.push_back(Clock::now());
    });
    w.m14->trigger();
    invalidate.stop();

    ASSERT_TRUE(fs::exists(folder + "INBOX/" + name));
    ASSERT_GE(flowing.size(), 2u);
    const Clock::time_point begin = flowing.front(), end = flowing.back();
    ASSERT_GE(end - begin, 500ms) << "the download was too short to judge";
    // The queue is serviced about every 50 ms. On a loaded machine the
    // transfer and the servicing slow down together, so the test asks for
    // one paint per 100 ms of flow on average, and never a second without.
    std::vector<Clock::time_point> during{begin};
    for (const auto& at : recorder.paints)
        if (at > begin && at < end) during.push_back(at);
    during.push_back(end);
    Clock::duration longest{};
    for (size_t i = 1; i < during.size(); ++i) longest = std::max(longest, during[i] - during[i - 1]);
    const auto flow = end - begin;
    EXPECT_GE(static_cast<double>(during.size() - 2), flow / 100ms)
        << during.size() - 2 << " paints in " << flow / 1ms << " ms of flow";
    EXPECT_LT(longest, 1s) << "no paint for " << longest / 1ms << " ms";
}

// A fast download paints the status bar at most once each time the window
// is serviced (every 50 ms), not at each progress event (one per 64 KB);
// only the session's own status texts ("Disconnecting from ...") paint at
// once.
TEST_F(MenuCommandsTest, ServersFastTransferPaintsTheStatusBarAtMostOncePerServicing) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    const auto& pyftpd = mv::test::TestServices().pyftpd;
    MakeRemoteFolders(pyftpd.home);
    Settings(pyftpd.port);
    const std::string name = mv::test::UniqueName("fast", ".bin");
    mv::test::PutFile(pyftpd.home, "out/" + remote + "/" + name, mv::test::NoiseBytes(48 << 20));
    mv::TFormMarvolt& w = Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.m12->trigger();
    ASSERT_EQ(State(), TActionState::asConnected);
    QCoreApplication::processEvents();

    PaintRecorder text(w.StatusPanel1), progress(w.ProgressBar1);
    const Clock::time_point begin = Clock::now();
    w.m14->trigger();
    const auto took = Clock::now() - begin;
    ASSERT_TRUE(fs::exists(folder + "INBOX/" + name));
    // One servicing per 50 ms, and a few around it: the first servicing,
    // the last values, the two status texts of the closing disconnect. A
    // paint per progress event would be hundreds.
    const auto most = static_cast<std::size_t>(took / 50ms) + 6;
    std::string at;
    for (const auto& t : text.paints) at += " " + std::to_string((t - begin) / 1ms);
    EXPECT_LE(text.paints.size(), most) << "in " << took / 1ms << " ms, at" << at;
    EXPECT_LE(progress.paints.size(), most) << "in " << took / 1ms << " ms";
}

// An end request while a dialog is open: the dialog ends as its Cancel would,
// and the program closes orderly at once.
TEST_F(MenuCommandsTest, AnEndRequestWhileADialogIsOpenCancelsItAndCloses) {
    Settings(1);
    mv::TFormMarvolt& w = Open();
    w.show();
    mv::CloseRequests endRequests;
    endRequests.CloseOnRequest(w);
    QSignalSpy closed(&w, &mv::TFormMarvolt::Closed);
    bool raised = false, stuck = false;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr);
        raised = true;
        std::raise(SIGTERM);
    });
    QTimer giveUp;  // the request did not end the dialog
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            stuck = true;
            d->reject();
        }
    });
    giveUp.start(5000);
    w.m31->trigger();  // returns once the dialog is gone
    EXPECT_TRUE(raised);
    EXPECT_FALSE(stuck);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(ReadAll(folder + "mvini.bak"), ReadAll(folder + "Marvolt.ini"));
}

} // namespace
