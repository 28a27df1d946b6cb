// The main menu's commands: the session by hand (test, connect, disconnect,
// the three transfers), quitting, the two view switches, the settings and
// cleaning dialogs, the log viewers and the help items.
//
// Each command opens the logs and the settings object it needs and lets them
// go again whatever happens, so the next action, the automatic mode and the
// watchdog always find them closed.
#include "client/ui/menu_commands.h"

#include "client/configuration.h"
#include "client/ftp_session.h"
#include "client/language_file.h"
#include "client/logs.h"
#include "client/program_runs.h"
#include "client/receive_cycle.h"
#include "client/self_update.h"
#include "client/send_cycle.h"
#include "client/with_end.h"
#include "client/ui/handler_guard.h"
#include "client/ui/list_box.h"
#include "client/ui/main_window.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "client/ui/dialogs/form_adv_set.h"
#include "client/ui/dialogs/form_bas_set.h"
#include "client/ui/dialogs/form_clean_folder.h"
#include "client/ui/dialogs/form_exp_set.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QStatusBar>
#include <cstdlib>

namespace mv {

namespace {

// The menu state that fits what is left of the session: after a transfer
// command, and after a connect or disconnect that failed unexpectedly, so
// the menus never stay closed.
TActionState SessionState(Client& client) {
    return client.FtpClient && client.FtpClient->Connected() ? TActionState::asConnected
                                                             : TActionState::asIdle;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::vector<std::string> TextViewerCommand() {
    std::string command = Environment("MV_TEXT_VIEWER");
    if (command.empty()) command = Environment("VISUAL");
    std::vector<std::string> words = SplitCommandLine(command);
    if (words.empty()) words = {"xdg-open"};
    return words;
}

std::string HomePageAddress() {
    const std::string address = Environment("MV_HOME_PAGE");
    return address.empty() ? kDefaultHomePage : address;
}

std::string TrayLogFileName(const std::string& exeFolder, const std::string& stem) {
    // The companions keep monthly logs, whatever the client's log step.
    return exeFolder + "LOG/" + stem + LogDateSuffix("") + ".LOG";
}

namespace {

// Eats the user's clicks and keys while it lives: what the user did while
// the window only waited must not fire once the wait is over.
class InputDropper : public QObject {
public:
    InputDropper() { qApp->installEventFilter(this); }
    ~InputDropper() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

void ViewTextFile(Client& client, const std::string& path) {
    std::vector<std::string> argv = TextViewerCommand();
    const std::string viewer = argv.front();
    argv.push_back(path);
    // The command waits for the viewer; meanwhile the window is repainted
    // (moved, uncovered), but no timer runs and a click or key made
    // meanwhile is dropped.
    std::uint32_t result = kNotStarted;
    {
        InputDropper dropInput;
        result = RunProgram(client, std::move(argv), 0, true,
                            [] { QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers); });
    }
    if (result != kNotStarted) return;
    // Otherwise the command would do nothing at all, and the user could not
    // tell why nor what to change. The logs were closed for the viewer; the
    // line still belongs in the system log, so they are opened for it.
    const bool open = client.Log.SysLogOpen();
    if (!open) client.Log.OpenLogFiles();
    WithEnd(
        [&] {
            client.Log.WriteLogLineWithBox(LogTimeStamp() + "ERROR:The log viewer \"" + viewer +
                                           "\" could not be started; the setting MV_TEXT_VIEWER chooses the viewer.");
        },
        [&] {
            if (!open) client.Log.CloseLogFiles();
        });
}

// ---------------------------------------------------------------------------
// Wiring

void TFormMarvolt::ConnectMenuCommands() {
    const std::pair<QAction*, void (TFormMarvolt::*)()> commands[] = {
        {m11, &TFormMarvolt::m11Click}, {m12, &TFormMarvolt::m12Click}, {m13, &TFormMarvolt::m13Click},
        {m14, &TFormMarvolt::m14Click}, {m15, &TFormMarvolt::m15Click}, {m16, &TFormMarvolt::m16Click},
        {m17, &TFormMarvolt::m17Click}, {m18, &TFormMarvolt::m18Click}, {m22, &TFormMarvolt::m22Click},
        {m23, &TFormMarvolt::m23Click}, {m31, &TFormMarvolt::m31Click}, {m32, &TFormMarvolt::m32Click},
        {m33, &TFormMarvolt::m33Click}, {m41, &TFormMarvolt::m41Click}, {m42, &TFormMarvolt::m42Click},
        {m43, &TFormMarvolt::m43Click}, {m44, &TFormMarvolt::m44Click}, {m45, &TFormMarvolt::m45Click},
        {m46, &TFormMarvolt::m46Click}, {m47, &TFormMarvolt::m47Click}, {m51, &TFormMarvolt::m51Click},
        {m52, &TFormMarvolt::m52Click}, {m53, &TFormMarvolt::m53Click},
    };
    for (const auto& [item, command] : commands)
        connect(item, &QAction::triggered, this, [this, command] { RunAction([this, command] { (this->*command)(); }); });
}

// The window's own controls, not the window itself: a message box or dialog
// opened meanwhile takes the window as its parent and must stay usable.
void TFormMarvolt::SetControlsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(MainMenu1), static_cast<QWidget*>(Panel1), Splitter1,
                             static_cast<QWidget*>(DebugListBox), static_cast<QWidget*>(StatusBar1)})
        control->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// "&Action"

void TFormMarvolt::m11Click() {
    client_.Log.OpenLogFiles();
    WithEnd(
        [this] {
            SetActionState(TActionState::asBusy);
            TestConnection(client_);
        },
        [this] {
            SetActionState(TActionState::asIdle);
            client_.Log.CloseLogFiles();
        });
}

void TFormMarvolt::m12Click() {
    client_.Log.OpenLogFiles();
    WithEnd(
        [this] {
            client_.IniFile = std::make_unique<TIniFile>(client_.IniFileName);
            client_.LastConnectOk = false;
            SetActionState(TActionState::asBusy);
            bool connected = false;
            try {
                connected = ConnectFtp(client_);
            } catch (...) {
                SetActionState(SessionState(client_));
                throw;
            }
            if (connected) client_.LastConnectOk = true;
            SetActionState(connected ? TActionState::asConnected : TActionState::asIdle);
        },
        [this] {
            client_.IniFile.reset();
            client_.Log.CloseLogFiles();
        });
}

void TFormMarvolt::m13Click() {
    client_.Log.OpenLogFiles();
    WithEnd(
        [this] {
            SetActionState(TActionState::asBusy);
            bool closed = true;
            try {
                if (client_.FtpClient) closed = DisconnectFtp(client_);
            } catch (...) {
                SetActionState(SessionState(client_));
                throw;
            }
            SetActionState(closed || !client_.FtpClient ? TActionState::asIdle : TActionState::asConnected);
        },
        [this] { client_.Log.CloseLogFiles(); });
}

// The transfer commands use the session "&Connect" opened and close it when
// they are through. While they run the window is serviced, but no click
// reaches its controls. A cycle that lost the connection leaves "&Disconnect"
// disabled, so the closing disconnect does not run then.
void TFormMarvolt::TransferCommand(const std::function<void()>& cycles) {
    SetControlsEnabled(false);
    WithEnd(
        [this, &cycles] {
            client_.Log.OpenLogFiles();
            client_.IniFile = std::make_unique<TIniFile>(client_.IniFileName);
            SetActionState(TActionState::asBusy);
            cycles();
        },
        [this] {
            WithEnd(
                [this] {
                    SetActionState(SessionState(client_));
                    client_.IniFile.reset();
                    client_.Log.CloseLogFiles();
                },
                [this] { SetControlsEnabled(true); });
        });
    if (m13->isEnabled()) m13Click();
}

void TFormMarvolt::m14Click() {
    TransferCommand([this] { ReceiveFiles(client_); });
}

void TFormMarvolt::m15Click() {
    TransferCommand([this] { SendFiles(client_); });
}

void TFormMarvolt::m16Click() {
    TransferCommand([this] {
        ReceiveFiles(client_);
        if (!CloseAsked(client_)) SendFiles(client_);  // a close ends the command after the receive
    });
}

// The running data transfer ends at its next progress event.
void TFormMarvolt::m17Click() {
    client_.AbortRequested = true;
    client_.Log.WriteLogLine(LogTimeStamp() + "INFO:Abort Transfer!");
}

void TFormMarvolt::m18Click() {
    if (AskYesNo(ReadLanguageText("m00", LanguageFilePath(client_)))) close();
}

// ---------------------------------------------------------------------------
// "&View": the item's check mark has already changed when these run.

void TFormMarvolt::m22Click() {
    client_.IniFile = std::make_unique<TIniFile>(client_.IniFileName);
    WithEnd(
        [this] {
            const bool shown = m22->isChecked();
            ShowStatusBar(shown);
            ChangeClientHeight(shown ? kStatusBarHeight : -kStatusBarHeight);
            client_.IniFile->WriteInteger("View", "StatusBar", shown ? 1 : 0);
        },
        [this] { client_.IniFile.reset(); });
}

void TFormMarvolt::m23Click() {
    client_.IniFile = std::make_unique<TIniFile>(client_.IniFileName);
    WithEnd(
        [this] {
            // Measured only while the view is up: a hidden view's geometry
            // is whatever is left over, not the height to give back.
            if (!DebugListBox->isHidden() && DebugListBox->height() > 0) DebugViewHeight = DebugListBox->height();
            const bool shown = m23->isChecked();
            ShowTraceView(shown);
            ChangeClientHeight(shown ? DebugViewHeight : -DebugViewHeight);
            client_.IniFile->WriteInteger("View", "DebugView", shown ? 1 : 0);
        },
        [this] { client_.IniFile.reset(); });
}

// ---------------------------------------------------------------------------
// "&Option" and the cleaning dialog

// No keep-alive may run while a dialog is open, so the session is closed
// first.
void TFormMarvolt::CloseSessionFirst() {
    client_.Log.OpenLogFiles();
    WithEnd([this] { if (client_.FtpClient) DisconnectFtp(client_); }, [this] { client_.Log.CloseLogFiles(); });
    DirectoryListBox->Clear();
    SetActionState(TActionState::asIdle);
}

// The dialog is made for this one opening and freed when it closes; what it
// stored takes effect through the configuration loaded afterwards.
void TFormMarvolt::DialogCommand(const std::function<void()>& showDialog) {
    CloseSessionFirst();
    SetControlsEnabled(false);
    WithEnd(showDialog, [this] { SetControlsEnabled(true); });
    LoadConfiguration(client_);
}

void TFormMarvolt::m31Click() {
    DialogCommand([this] { TFormBasSet(client_, this).exec(); });
}

void TFormMarvolt::m32Click() {
    DialogCommand([this] { TFormAdvSet(client_, this).exec(); });
}

void TFormMarvolt::m33Click() {
    DialogCommand([this] { TFormExpSet(client_, this).exec(); });
}

void TFormMarvolt::m43Click() {
    DialogCommand([this] { TFormCleanFolder(client_, this).exec(); });
}

// ---------------------------------------------------------------------------
// "&Tools"

void TFormMarvolt::m41Click() { DebugListBox->Clear(); }

void TFormMarvolt::m42Click() { LogListBox->Clear(); }

// The viewers are waited for: the log files stay closed, so the viewer sees
// everything written so far and nothing is written under it.
void TFormMarvolt::m44Click() {
    client_.Log.CloseLogFiles();
    ViewTextFile(client_, client_.Log.SysLogFileName());
}

void TFormMarvolt::m45Click() {
    client_.Log.CloseLogFiles();
    ViewTextFile(client_, client_.Log.TransferLogFileName());
}

// This month's name, whether or not the file exists: the viewer says so.
void TFormMarvolt::m46Click() { ViewTextFile(client_, TrayLogFileName(client_.ExeFolder(), "MVTRAY")); }

void TFormMarvolt::m47Click() { ViewTextFile(client_, TrayLogFileName(client_.ExeFolder(), "MVSRV")); }

// ---------------------------------------------------------------------------
// "&Help"

// Handed to the desktop, not waited for; whether it opened is not checked.
void TFormMarvolt::m51Click() { RunProgram(client_, std::vector<std::string>{"xdg-open", HomePageAddress()}, 0, false); }

// The update pack works on its own thread; the session is closed first, as
// an update may restart the program.
void TFormMarvolt::m52Click() {
    CloseSessionFirst();
    AutoUpgrader().ManualCheck();
}

void TFormMarvolt::m53Click() {
    const std::string version = AutoUpgrader().Pack().VersionNumber;
    client_.Log.OpenLogFiles();
    WithEnd(
        [this, &version] {
            client_.Log.WriteScreenOnlyLine(LogTimeStamp() + "Version " + version);
            if (client_.MessageMode) ShowMessage("   Version " + version + "   ");
        },
        [this] { client_.Log.CloseLogFiles(); });
}

} // namespace mv
