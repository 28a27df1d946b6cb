// The main window on the offscreen platform: its named controls, the three
// menu states, the view options of the start-up, the tray, the hidden expert
// item, the show check and the error box of a failing handler.
#include "cipher/password_cipher.h"
#include "client/startup.h"
#include "tests/support/services.h"
#include "platform/ini_file.h"
#include "client/ui/handler_guard.h"
#include "client/ui/list_box.h"
#include "client/ui/main_window.h"
#include "client/ui/message_boxes.h"
#include "client/ui/window_timer.h"
#include "tests/support/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Box {
    mv::BoxKind kind;
    QString text;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-window-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        previous = mv::SetBoxHook([this](mv::BoxKind kind, const QString& text) {
            boxes.push_back({kind, text});
            return false;
        });
    }
    void TearDown() override {
        window.reset();
        mv::SetBoxHook(previous);
        std::error_code ec;
        fs::permissions(Ini(), fs::perms::owner_all, ec);
        fs::remove_all(folder, ec);
    }
    std::string Ini() const { return folder + "Marvolt.ini"; }
    // The settings file the build places beside the program, with changes.
    void Settings(std::initializer_list<std::array<const char*, 3>> changes = {}) {
        fs::copy_file(std::string(MV_SOURCE_DIR) + "/client/template/Marvolt.ini", Ini(),
                      fs::copy_options::overwrite_existing);
        mv::TIniFile ini(Ini());
        for (const auto& [section, key, value] : changes) ini.WriteString(section, key, value);
    }
    mv::TFormMarvolt& Open(std::vector<std::string> args = {}) {
        window = std::make_unique<mv::TFormMarvolt>(folder, std::move(args));
        return *window;
    }
    std::vector<std::string> Lines(const mv::TListBox* list) const {
        std::vector<std::string> out;
        for (const QString& line : list->Items()) out.push_back(line.toStdString());
        return out;
    }

    std::string folder;
    std::vector<Box> boxes;
    mv::BoxHook previous;
    std::unique_ptr<mv::TFormMarvolt> window;
};

TEST_F(MainWindowTest, ControlsCarryTheNamesAndCaptionsLanguageFilesUse) {
    Settings();
    mv::TFormMarvolt& w = Open();
    EXPECT_EQ(w.objectName(), "FormMarvolt");
    EXPECT_EQ(w.windowTitle(), "Marvolt");
    for (const char* name : {"Panel1", "Label1", "Button1", "LogListBox", "DirectoryListBox", "FileListBox",
                             "FileSizeBox", "Splitter1", "DebugListBox", "StatusBar1", "ProgressBar1",
                             "MainMenu1", "Timer1", "Timer2", "m21"})
        EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
    const std::map<std::string, std::string> captions = {
        {"m1", "&Action"}, {"m11", "Connect &Test"}, {"m12", "&Connect"}, {"m13", "&Disconnect"},
        {"m14", "&Receive Only"}, {"m15", "&Send Only"}, {"m16", "R&eceive && Send"}, {"m17", "A&bort"},
        {"m18", "&Quit"}, {"m2", "&View"}, {"m21", "&Language"}, {"m22", "Status Bar(&S)"},
        {"m23", "&Debug View"}, {"m3", "&Option"}, {"m31", "&Basic Preferences"},
        {"m32", "&Advance Preferences"}, {"m33", "&Expert Preferences"}, {"m4", "&Tools"},
        {"m41", "&Clear Debug View"}, {"m42", "Clear &Log View"}, {"m43", "Clean &Folder and LOG File"},
        {"m44", "View &System Log"}, {"m45", "View &Transfer Log"}, {"m46", "View M&VTray Log"},
        {"m47", "View &Corvane Log"}, {"m5", "&Help"}, {"m51", "&EDI Home Page"},
        {"m52", "Check New &Version"}, {"m53", "&About"}};
    for (const auto& [name, caption] : captions) {
        QObject* o = w.findChild<QObject*>(QString::fromStdString(name));
        ASSERT_NE(o, nullptr) << name;
        QString text;
        if (auto* menu = qobject_cast<QMenu*>(o)) text = menu->title();
        if (auto* action = qobject_cast<QAction*>(o)) text = action->text();
        EXPECT_EQ(text.toStdString(), caption) << name;
    }
    EXPECT_FALSE(w.m17->isVisible());
    EXPECT_FALSE(w.m17->isEnabled());
    EXPECT_EQ(w.ProgressBar1->parentWidget(), w.StatusBar1);
    EXPECT_EQ(w.ProgressBar1->geometry(), QRect(1, 2, 199, 17));
    EXPECT_FALSE(w.Timer1->Ticking());
    EXPECT_EQ(w.Timer2->Interval(), 90000);
    EXPECT_TRUE(w.Button1->isHidden());
    for (auto* hidden : {w.DirectoryListBox, w.FileListBox, w.FileSizeBox}) EXPECT_TRUE(hidden->isHidden());
}

TEST_F(MainWindowTest, ActionStatesSetExactlyTheirTable) {
    Settings();
    mv::TFormMarvolt& w = Open();
    auto topMenus = [&] {
        std::vector<bool> v;
        for (QMenu* m : {w.m1, w.m2, w.m3, w.m4, w.m5}) v.push_back(m->isEnabled() && m->menuAction()->isEnabled());
        return v;
    };
    auto items = [&](std::initializer_list<QAction*> list) {
        std::vector<bool> v;
        for (QAction* a : list) v.push_back(a->isEnabled());
        return v;
    };
    const std::vector<bool> all(5, true), none(5, false);

    w.SetActionState(mv::TActionState::asConnected);
    EXPECT_EQ(topMenus(), all);
    EXPECT_EQ(items({w.m11, w.m12}), std::vector<bool>(2, false));
    EXPECT_EQ(items({w.m13, w.m14, w.m15, w.m16}), std::vector<bool>(4, true));
    EXPECT_TRUE(w.Button1->isEnabled());

    // Busy leaves the items as they were and closes every menu.
    w.SetActionState(mv::TActionState::asBusy);
    EXPECT_EQ(topMenus(), none);
    EXPECT_FALSE(w.Button1->isEnabled());
    EXPECT_EQ(items({w.m11, w.m12}), std::vector<bool>(2, false));
    EXPECT_EQ(items({w.m13, w.m14, w.m15, w.m16}), std::vector<bool>(4, true));

    w.SetActionState(mv::TActionState::asIdle);
    EXPECT_EQ(topMenus(), all);
    EXPECT_EQ(items({w.m11, w.m12}), std::vector<bool>(2, true));
    EXPECT_EQ(items({w.m13, w.m14, w.m15, w.m16}), std::vector<bool>(4, false));
    EXPECT_TRUE(w.Button1->isEnabled());
    EXPECT_FALSE(w.m17->isEnabled());  // never touched
}

TEST_F(MainWindowTest, ViewOptionsShapeTheWindowAtStartUp) {
    using W = mv::TFormMarvolt;
    const int traceView = W::kInitialClientHeight - W::kPanelHeight - W::kSplitterHeight - W::kStatusBarHeight;

    // Status bar on, trace view off: one status bar taller, one trace view
    // (as tall as it was at that moment) shorter.
    Settings({{"View", "StatusBar", "1"}, {"View", "DebugView", "0"}});
    {
        W& w = Open();
        EXPECT_EQ(w.DebugViewHeight, traceView + W::kStatusBarHeight);
        EXPECT_EQ(w.ClientHeight(), W::kInitialClientHeight + W::kStatusBarHeight - w.DebugViewHeight);
        EXPECT_TRUE(w.m22->isChecked());
        EXPECT_FALSE(w.StatusBar1->isHidden());
        EXPECT_FALSE(w.m23->isChecked());
        EXPECT_TRUE(w.DebugListBox->isHidden());
        EXPECT_TRUE(w.Splitter1->isHidden());
        EXPECT_FALSE(w.Engine().TraceActive);
    }
    // Both off.
    Settings({{"View", "StatusBar", "0"}, {"View", "DebugView", "0"}});
    {
        W& w = Open();
        EXPECT_EQ(w.DebugViewHeight, traceView);
        EXPECT_EQ(w.ClientHeight(), W::kInitialClientHeight - W::kStatusBarHeight - traceView);
        EXPECT_TRUE(w.StatusBar1->isHidden());
        EXPECT_FALSE(w.m22->isChecked());
    }
    // Trace view on, a flag with a trailing blank counts as off.
    Settings({{"View", "StatusBar", "1 "}, {"View", "DebugView", "1"}});
    {
        W& w = Open();
        EXPECT_EQ(w.DebugViewHeight, 0);
        EXPECT_EQ(w.ClientHeight(), W::kInitialClientHeight - W::kStatusBarHeight);
        EXPECT_EQ(w.DebugListBox->height(), traceView);
        EXPECT_TRUE(w.m23->isChecked());
        EXPECT_FALSE(w.DebugListBox->isHidden());
        EXPECT_TRUE(w.Engine().TraceActive);
    }
}

TEST_F(MainWindowTest, StartUpLinesStayOffTheScreenAndEndIdle) {
    Settings({{"System", "LogStep", "Day"}});
    mv::TFormMarvolt& w = Open();
    EXPECT_EQ(w.LogListBox->Count(), 0);
    const std::string log = ReadAll(w.Engine().Log.SysLogFileName());
    EXPECT_NE(log.find("++++++++++++++++++++\r\n"), std::string::npos);
    EXPECT_NE(log.find("INFO:Start Marvolt System!"), std::string::npos);
    EXPECT_TRUE(w.m1->isEnabled());
    EXPECT_TRUE(w.m11->isEnabled());
    EXPECT_FALSE(w.m13->isEnabled());
    EXPECT_FALSE(w.Engine().IniFile);
    EXPECT_FALSE(w.Engine().Log.SysLogOpen());
    EXPECT_TRUE(w.ShowMainForm());
    EXPECT_TRUE(boxes.empty());

    // The screen log shows what the engine writes, selected and in view.
    w.Engine().Log.WriteLogLine("one");
    w.Engine().Log.WriteLogLine("two");
    EXPECT_EQ(Lines(w.LogListBox), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(w.LogListBox->ItemIndex(), 1);
}

TEST_F(MainWindowTest, AFailingStartUpStepIsShownAndTheWindowStillComes) {
    Settings();
    ASSERT_EQ(chmod(Ini().c_str(), 0444), 0);
    mv::TFormMarvolt& w = Open({"AUTO"});  // the mode is written to the settings file
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, mv::BoxKind::Error);
    EXPECT_EQ(boxes[0].text.toStdString(), "Unable to write to " + Ini() + ".");
    // Later steps did not run: menus still closed, no tray start.
    EXPECT_FALSE(w.m1->isEnabled());
    EXPECT_TRUE(w.ShowMainForm());
    EXPECT_FALSE(w.TrayIconShown());
    EXPECT_FALSE(w.Engine().IniFile);
    EXPECT_FALSE(w.Engine().Log.SysLogOpen());
}

// A full LOG at start-up: the failure is shown once, the rest of the
// start-up runs without the log (the configuration is loaded), and the
// automatic mode starts; once there is room again its cycles write the log.
TEST_F(MainWindowTest, AFullLogAtStartUpIsShownAndTheAutomaticModeStartsAnyway) {
    Settings({{"Options", "Host", "127.0.0.1"}, {"Options", "Port", "1"}, {"Options", "TimeInterval", "0.005"},
              {"Options", "AllowStartAuto", "0"}});
    fs::create_directory(folder + "LOG");
    const mv::test::TmpfsMount logs(folder + "LOG", "4k");
    if (!logs.Mounted()) GTEST_SKIP() << "needs root to mount a small file system";
    std::ofstream(folder + "LOG/filler", std::ios::binary) << std::string(4096, 'x');

    mv::TFormMarvolt& w = Open({"SRV"});
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, mv::BoxKind::Error);
    EXPECT_FALSE(w.Engine().Log.HeldClosed());
    EXPECT_EQ(w.Engine().Config.FtpPort, 1);
    EXPECT_EQ(mv::TIniFile(Ini()).ReadString("Options", "AllowStartAuto"), "1");
    QTRY_VERIFY(w.Engine().AutoMode && w.Timer1->Enabled());

    fs::remove(folder + "LOG/filler");
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(w.Engine().Log.SysLogFileName()).find("ERROR:") != std::string::npos, 10000);
    QTRY_VERIFY(w.Timer1->Enabled());
}

TEST_F(MainWindowTest, MinimisingHidesIntoTheTrayWhereOneExists) {
    Settings();
    mv::TFormMarvolt& w = Open();

    // No tray (as on the offscreen platform): the window minimises as usual.
    // The tray is asked about at each minimise, not once at the start.
    bool tray = false;
    int asked = 0;
    w.SetTrayTest([&] {
        ++asked;
        return tray;
    });
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.setWindowState(Qt::WindowMinimized);
    QTest::qWait(50);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.TrayIconShown());

    // With a tray: hidden, the icon shown with its tip.
    w.setWindowState(Qt::WindowNoState);
    tray = true;
    w.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!w.isVisible());
    EXPECT_TRUE(w.TrayIconShown());
    EXPECT_TRUE(w.TrayIcon()->isVisible());
    EXPECT_EQ(w.TrayIcon()->toolTip(), "Marvolt");
    EXPECT_GE(asked, 2);

    // A right click does nothing; a left click brings the window back and
    // runs the show check again.
    emit w.TrayIcon()->activated(QSystemTrayIcon::Context);
    QTest::qWait(20);
    EXPECT_FALSE(w.isVisible());
    fs::remove(Ini());
    QSignalSpy closed(&w, &mv::TFormMarvolt::Closed);
    emit w.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(w.TrayIconShown());
    EXPECT_FALSE(w.TrayIcon()->isVisible());
    QTRY_COMPARE(closed.count(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "INI File Lost!!!");
    EXPECT_FALSE(w.isVisible());
    // The shutdown ran: closing line written, nothing copied.
    EXPECT_NE(ReadAll(w.Engine().Log.SysLogFileName()).find("INFO:Marvolt System Close!"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder + "mvini.bak"));
}

// Hidden in the tray, then the tray's program ends: the icon went with it,
// and the window comes back minimised instead of staying out of reach.
TEST_F(MainWindowTest, HiddenInTheTrayTheWindowComesBackMinimisedWhenTheTrayGoes) {
    Settings();
    mv::TFormMarvolt& w = Open();
    bool tray = true;
    w.SetTrayTest([&] { return tray; });
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!w.isVisible());
    ASSERT_TRUE(w.TrayIconShown());
    QTest::qWait(2 * mv::TFormMarvolt::TrayWatchIntervalMs);
    EXPECT_FALSE(w.isVisible());  // while the tray is there, the window stays in it

    tray = false;
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 4 * mv::TFormMarvolt::TrayWatchIntervalMs);
    EXPECT_TRUE(w.isMinimized());
    EXPECT_FALSE(w.TrayIconShown());
    EXPECT_FALSE(w.TrayIcon()->isVisible());
    EXPECT_TRUE(boxes.empty());

    // A tray that comes back takes the window again at the next minimise.
    tray = true;
    w.showNormal();
    w.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!w.isVisible());
    EXPECT_TRUE(w.TrayIconShown());
}

TEST_F(MainWindowTest, TrayStartWithoutATrayStartsMinimisedInstead) {
    Settings();
    mv::TFormMarvolt& w = Open({"auto"});
    EXPECT_TRUE(w.Engine().TrayMode);
    EXPECT_FALSE(w.ShowMainForm());
    EXPECT_FALSE(w.Button1->isHidden());
    EXPECT_FALSE(w.TrayIconShown());  // the offscreen platform has no tray
    w.ShowAtStart();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
}

// "AUTO SRV": the first click starts the automatic mode and runs its first
// cycle, the second ends the mode once that cycle is over, and the client
// ends idle. A cycle that services the window while it waits on the server
// must not swallow the second click.
TEST_F(MainWindowTest, AutoAndSrvTogetherStartAndThenStopTheAutomaticMode) {
    const auto& s = mv::test::TestServices();
    const std::string port = std::to_string(s.pyftpd.port);
    const std::string password = mv::EncryptToHex(s.ftpPassword, mv::PasswordKey());
    Settings({{"Options", "Host", "127.0.0.1"}, {"Options", "Port", port.c_str()},
              {"Options", "UserID", s.ftpUser.c_str()}, {"Options", "Password", password.c_str()}});
    mv::TFormMarvolt& w = Open({"AUTO", "SRV"});
    const std::string log = w.Engine().Log.SysLogFileName();
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(log).find("INFO:Disconnected.") != std::string::npos, 20000);
    QTest::qWait(100);
    EXPECT_FALSE(w.Engine().AutoMode);
    EXPECT_FALSE(w.Timer1->Enabled());
    EXPECT_EQ(w.Button1->text(), "Start Auto");
    EXPECT_TRUE(w.m1->isEnabled());  // idle
}

TEST_F(MainWindowTest, StatusBarDoubleClickShowsTheExpertItem) {
    Settings({{"System", "Expert", "0"}});
    mv::TFormMarvolt& w = Open();
    EXPECT_FALSE(w.m33->isVisible());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::mouseDClick(w.StatusBar1, Qt::LeftButton);
    EXPECT_TRUE(w.m33->isVisible());
    QTest::mouseDClick(w.StatusBar1, Qt::LeftButton);
    EXPECT_TRUE(w.m33->isVisible());

    Settings({{"System", "Expert", "1"}});
    EXPECT_TRUE(Open().m33->isVisible());
}

TEST_F(MainWindowTest, EveryCloseBacksUpTheSettingsOnce) {
    Settings();
    mv::TFormMarvolt& w = Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QSignalSpy closed(&w, &mv::TFormMarvolt::Closed);
    w.Engine().IniFile.reset();
    mv::TIniFile(Ini()).WriteString("Corvane", "EnableCorvane", "1");  // changed while running
    w.close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(ReadAll(folder + "mvini.bak"), ReadAll(Ini()));
    EXPECT_EQ(mv::TIniFile(folder + "mvini.bak").ReadString("Corvane", "EnableCorvane"), "1");
    w.close();
    EXPECT_EQ(closed.count(), 1);
    const std::string log = ReadAll(w.Engine().Log.SysLogFileName());
    EXPECT_EQ(log.find("Marvolt System Close!"), log.rfind("Marvolt System Close!"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, FailingHandlersShowTheErrorAndTheLoopGoesOn) {
    EXPECT_FALSE(mv::GuardHandler([] { throw std::runtime_error("'x' is not a valid integer value"); }));
    EXPECT_TRUE(mv::GuardHandler([] {}));
    EXPECT_FALSE(mv::GuardHandler([] { throw std::runtime_error("Already a sentence."); }));
    EXPECT_FALSE(mv::GuardHandler([] { throw 42; }));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].kind, mv::BoxKind::Error);
    EXPECT_EQ(boxes[0].text, "'x' is not a valid integer value.");
    EXPECT_EQ(boxes[1].text, "Already a sentence.");
    EXPECT_EQ(boxes[2].text, "Unknown error.");

    // A timer whose slot throws keeps firing.
    boxes.clear();
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, mv::Guarded([&] {
                         ++ticks;
                         throw std::runtime_error("Disk full");
                     }));
    timer.start(5);
    QTRY_VERIFY(ticks >= 3);
    timer.stop();
    EXPECT_EQ(boxes.size(), static_cast<size_t>(ticks));
    EXPECT_EQ(boxes[0].text, "Disk full.");
}

} // namespace
