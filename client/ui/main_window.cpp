#include "client/ui/main_window.h"

#include "client/automatic_mode.h"
#include "client/configuration.h"
#include "client/self_update.h"
#include "client/ftp_session.h"
#include "client/logs.h"
#include "client/startup.h"
#include "client/update_file.h"
#include "client/work_folders.h"
#include "client/ui/handler_guard.h"
#include "client/ui/language_texts.h"
#include "client/ui/list_box.h"
#include "client/ui/message_boxes.h"
#include "client/ui/update_wizard.h"
#include "client/ui/window_font.h"
#include "client/ui/window_timer.h"
#include "platform/ftp/ftp_client.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <algorithm>
#include <exception>
#include <functional>

namespace mv {

namespace {

// The border between the panel and the trace view: dragging it moves the
// panel's lower edge, so the user shares the window's height between them.
class TSplitter : public QWidget {
public:
    TSplitter(QWidget* parent, std::function<void(int)> moved)
        : QWidget(parent), moved_(std::move(moved)) {
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { lastY_ = event->globalPosition().y(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        const int y = static_cast<int>(event->globalPosition().y());
        const int delta = y - static_cast<int>(lastY_);
        lastY_ = y;
        if (delta != 0) moved_(delta);
    }

private:
    std::function<void(int)> moved_;
    qreal lastY_ = 0;
};

QAction* AddItem(QMenu* menu, const char* name, const char* caption) {
    QAction* item = menu->addAction(QString::fromLatin1(caption));
    item->setObjectName(QString::fromLatin1(name));
    return item;
}

QMenu* AddMenu(QWidget* owner, const char* name, const char* caption) {
    auto* menu = new QMenu(QString::fromLatin1(caption), owner);
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

} // namespace

TFormMarvolt::TFormMarvolt(std::string programFolder, std::vector<std::string> arguments,
                           QWidget* parent)
    : QWidget(parent),
      client_(std::move(programFolder), this),
      arguments_(std::move(arguments)) {
    setObjectName(QStringLiteral("FormMarvolt"));
    setWindowTitle(QStringLiteral("Marvolt"));
    // Fixed border with the system menu and the minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(WindowFont(12));
    // On the minimal platform (the watchdog's client where there is no
    // desktop) nobody can see the window: it paints nothing, where a
    // transfer's status texts would otherwise cost a third of its time.
    if (QGuiApplication::platformName() == QLatin1String("minimal")) setUpdatesEnabled(false);
    CreateControls();
    Arrange();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    CreateAutoUpgrader();
    GuardHandler([this] { FormCreate(); });
}

TFormMarvolt::~TFormMarvolt() {
    if (trayIconShown_) RemoveTrayIcon();
}

// The update pack asks and restarts through the window thread. A restart
// waits until no dialog is open and the session runs no command, so the
// window never closes under a transfer.
void TFormMarvolt::CreateAutoUpgrader() {
    auAutoUpgrader1_ = std::make_unique<SelfUpdate>(client_);
    updateUi_ = std::make_shared<QtUpdateUi>(this);
    updateUi_->SetIdleTest([this] {
        const bool sessionBusy = client_.TransferActive || (client_.FtpClient && client_.FtpClient->CommandInProgress());
        return QApplication::activeModalWidget() == nullptr && !sessionBusy;
    });
    auAutoUpgrader1_->SetUi(updateUi_);
}

// ---------------------------------------------------------------------------
// Controls and layout

void TFormMarvolt::CreateControls() {
    CreateMenus();
    CreatePanel();
    Splitter1 = new TSplitter(this, [this](int delta) {
        panelHeight_ = std::clamp(panelHeight_ + delta, 0, std::max(0, clientHeight_ - kSplitterHeight));
        Arrange();
    });
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    DebugListBox = new TListBox(this);
    DebugListBox->setObjectName(QStringLiteral("DebugListBox"));
    CreateStatusBar();

    Timer1 = new TTimer(this, 3000);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new TTimer(this, 90000);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    autoControls_ = std::make_unique<WindowAutoModeControls>(Timer1, Button1, LogListBox, DebugListBox);
    connect(Button1, &QPushButton::clicked, this, [this] { RunAction([this] { Button1Click(client_, *autoControls_); }); });
    connect(Timer1, &TTimer::timeout, this, [this] { RunAction([this] { Timer1Timer(client_, *autoControls_); }); });
    connect(Timer2, &TTimer::timeout, this, [this] { RunAction([this] { Timer2Timer(client_); }); });
    CreateTrayIcon();
}

void TFormMarvolt::CreatePanel() {
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setLineWidth(1);

    Label1 = new QLabel(QStringLiteral("ZEMRA"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, 32, 200, 67);
    Label1->setAlignment(Qt::AlignCenter);
    QFont logo = WindowFont(67);
    logo.setBold(true);
    logo.setItalic(true);
    Label1->setFont(logo);
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 102, 204));  // the system's hot-light colour
    Label1->setPalette(palette);

    Button1 = new QPushButton(QStringLiteral("Start Auto"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(48, 120, 113, 25);
    Button1->setEnabled(false);
    Button1->hide();

    LogListBox = new TListBox(Panel1);
    LogListBox->setObjectName(QStringLiteral("LogListBox"));
    // Work lists of the receive and send cycles, never shown.
    DirectoryListBox = new TListBox(Panel1);
    DirectoryListBox->setObjectName(QStringLiteral("DirectoryListBox"));
    FileListBox = new TListBox(Panel1);
    FileListBox->setObjectName(QStringLiteral("FileListBox"));
    FileSizeBox = new TListBox(Panel1);
    FileSizeBox->setObjectName(QStringLiteral("FileSizeBox"));
    for (TListBox* hidden : {DirectoryListBox, FileListBox, FileSizeBox}) hidden->hide();
}

void TFormMarvolt::CreateStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    auto* panel0 = new QWidget(StatusBar1);
    panel0->setObjectName(QStringLiteral("StatusPanel0"));
    panel0->setFixedWidth(200);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusBar1->addWidget(panel0, 0);
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusBar1->installEventFilter(this);

    // Created on the window; the start-up moves it onto panel 0.
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->resize(199, 17);
    ProgressBar1->installEventFilter(this);
}

void TFormMarvolt::CreateMenus() {
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    MainMenu1->setNativeMenuBar(false);

    m1 = AddMenu(this, "m1", "&Action");
    m11 = AddItem(m1, "m11", "Connect &Test");
    m12 = AddItem(m1, "m12", "&Connect");
    m13 = AddItem(m1, "m13", "&Disconnect");
    m14 = AddItem(m1, "m14", "&Receive Only");
    m15 = AddItem(m1, "m15", "&Send Only");
    m16 = AddItem(m1, "m16", "R&eceive && Send");
    m17 = AddItem(m1, "m17", "A&bort");
    m17->setVisible(false);
    N1 = m1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    m18 = AddItem(m1, "m18", "&Quit");

    m2 = AddMenu(this, "m2", "&View");
    m21 = AddMenu(m2, "m21", "&Language");
    m2->addMenu(m21);
    m22 = AddItem(m2, "m22", "Status Bar(&S)");
    m23 = AddItem(m2, "m23", "&Debug View");
    for (QAction* check : {m22, m23}) {
        check->setCheckable(true);
        check->setChecked(true);
    }

    m3 = AddMenu(this, "m3", "&Option");
    m31 = AddItem(m3, "m31", "&Basic Preferences");
    m32 = AddItem(m3, "m32", "&Advance Preferences");
    m33 = AddItem(m3, "m33", "&Expert Preferences");

    m4 = AddMenu(this, "m4", "&Tools");
    m41 = AddItem(m4, "m41", "&Clear Debug View");
    m42 = AddItem(m4, "m42", "Clear &Log View");
    m43 = AddItem(m4, "m43", "Clean &Folder and LOG File");
    m44 = AddItem(m4, "m44", "View &System Log");
    m45 = AddItem(m4, "m45", "View &Transfer Log");
    m46 = AddItem(m4, "m46", "View M&VTray Log");
    m47 = AddItem(m4, "m47", "View &Corvane Log");

    m5 = AddMenu(this, "m5", "&Help");
    m51 = AddItem(m5, "m51", "&EDI Home Page");
    m52 = AddItem(m5, "m52", "Check New &Version");
    m53 = AddItem(m5, "m53", "&About");

    for (QMenu* top : {m1, m2, m3, m4, m5}) MainMenu1->addMenu(top);
    // Each item's triggered signal runs its command as an action, so a
    // failing command shows the error box.
    ConnectMenuCommands();
}

void TFormMarvolt::CreateTrayIcon() {
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    trayIcon_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon"));
    trayIcon_->setToolTip(QStringLiteral("Marvolt"));
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            Guarded([this](QSystemTrayIcon::ActivationReason reason) { TrayIconActivated(reason); }));
    // Qt tells no one when the tray goes away: it is asked while it matters.
    trayWatch_.setInterval(TrayWatchIntervalMs);
    connect(&trayWatch_, &QTimer::timeout, this, Guarded([this] { WatchTray(); }));
}

// Places every part from the current figures: the panel at the top, the
// splitter under it, the status bar at the bottom and the trace view in
// between. Geometry is set at once, so heights are right before the window
// is first shown (the start-up measures the trace view).
void TFormMarvolt::Arrange() {
    const int menuHeight = MainMenu1->sizeHint().height();
    setFixedSize(kClientWidth, menuHeight + clientHeight_);
    MainMenu1->setGeometry(0, 0, kClientWidth, menuHeight);

    int top = menuHeight;
    int bottom = menuHeight + clientHeight_;
    Panel1->setGeometry(0, top, kClientWidth, panelHeight_);
    top += panelHeight_;
    const QRect inside = Panel1->contentsRect();
    const int logWidth = 473;
    LogListBox->setGeometry(inside.right() + 1 - logWidth, inside.top(), logWidth, inside.height());

    if (!Splitter1->isHidden()) {
        Splitter1->setGeometry(0, top, kClientWidth, kSplitterHeight);
        top += kSplitterHeight;
    }
    if (!StatusBar1->isHidden()) {
        StatusBar1->setGeometry(0, bottom - kStatusBarHeight, kClientWidth, kStatusBarHeight);
        bottom -= kStatusBarHeight;
    }
    DebugListBox->setGeometry(0, top, kClientWidth, std::max(0, bottom - top));
}

void TFormMarvolt::ChangeClientHeight(int delta) {
    clientHeight_ = std::max(0, clientHeight_ + delta);
    Arrange();
}

void TFormMarvolt::ShowStatusBar(bool shown) {
    StatusBar1->setVisible(shown);
    Arrange();
}

void TFormMarvolt::ShowTraceView(bool shown) {
    client_.TraceActive = shown;
    DebugListBox->setVisible(shown);
    Splitter1->setVisible(shown);
    Arrange();
}

// ---------------------------------------------------------------------------
// Start-up

void TFormMarvolt::FormCreate() {
    PrepareWindow();
    if (!RestoreSettingsFile(client_.ExeFolder())) return;
    // When a step fails the start-up ends there; its settings object and
    // logs are let go all the same, so the next action starts clean.
    struct EndOnFailure {
        Client& client;
        int exceptions = std::uncaught_exceptions();
        ~EndOnFailure() {
            if (std::uncaught_exceptions() > exceptions) EndStartup(client);
        }
    } endOnFailure{client_};
    struct ReleaseLogs {
        Logs& logs;
        ~ReleaseLogs() { logs.HoldClosed(false); }
    } releaseLogs{client_.Log};
    RunStartupStep([this] { BeginStartup(client_); });
    SetUpLanguage();
    RunStartupStep([this] { PrepareFoldersAndModes(); });
    RunStartupStep([this] { RunUpdateSteps(); });
    ApplyViewOptions();
    RunStartupStep([this] { FinishStartup(); });
    StartAutomaticMode();
}

// A log that cannot be opened or written (a full or read-only LOG) does not
// end the start-up: the automatic mode must start all the same, and its
// cycles try the log again. The failure is shown once, naming the file and
// why; the logs are held closed for the rest of the start-up and the step
// runs again without them. A step run twice finds done what its first run
// did (folders made, defaults and the update file's version written).
void TFormMarvolt::RunStartupStep(const std::function<void()>& step) {
    try {
        step();
    } catch (const EInOutError&) {
        if (client_.Log.HeldClosed()) throw;
        ReportCurrentException();
        client_.Log.HoldClosed(true);
        step();
    }
}

// The progress bar onto the status bar, the start values, and every menu
// closed until the start-up is through.
void TFormMarvolt::PrepareWindow() {
    ProgressBar1->setParent(StatusBar1);
    ProgressBar1->setGeometry(1, 2, 199, 17);
    ProgressBar1->show();
    ProgressBar1->raise();

    DebugViewHeight = 0;
    client_.LastConnectOk = true;
    client_.FirstConnect = true;
    client_.FirewallSwitchedOff = false;
    trayIconShown_ = false;

    for (QAction* item : {m13, m14, m15, m16, m17}) item->setEnabled(false);
    SetActionState(TActionState::asBusy);
}

void TFormMarvolt::SetUpLanguage() {
    ReadLanguageChoice(client_);
    // The language menu under m21 from "Language/mv*.ini", the entry whose
    // caption is LanguageName checked and applied to this window.
    BuildLanguageMenu(client_, this);
}

void TFormMarvolt::PrepareFoldersAndModes() {
    ReadMessageMode(client_);
    // The work folders are made, defaults written back.
    CheckFolders(client_);
    // The update address from [Options] Host.
    auAutoUpgrader1_->ChooseUpdateAddress(*client_.IniFile);
    ReadCommandLine(client_, arguments_);
}

void TFormMarvolt::RunUpdateSteps() {
    auAutoUpgrader1_->RemoveDownloadLeftovers();
    const bool check = BeginAutoUpgradeCheck(client_);
    // ProgramVersion from the update component, then the update file at
    // every start-up. A file that cannot be applied is shown and stays
    // pending for the next start (its version is recorded only once its
    // copy is made); this start goes on without its edits.
    client_.ProgramVersion = auAutoUpgrader1_->Pack().VersionNumber;
    try {
        ApplyUpdateFile(client_, *client_.IniFile);
    } catch (const UpdateFileError&) {
        ReportCurrentException();
    }
    // Only then does the update pack's check start on its own thread, with
    // its wizard and messages on in message mode: it clears and writes
    // staged files beside the programs, and may install a new "update",
    // which must not meet the copies the update file step is writing. The
    // start-up does not wait for it.
    if (check) auAutoUpgrader1_->AutomaticCheck();
}

void TFormMarvolt::ApplyViewOptions() {
    const TIniFile& ini = *client_.IniFile;
    m33->setVisible(ini.ReadString("System", "Expert") == "1");

    const bool statusBar = ini.ReadString("View", "StatusBar") == "1";
    m22->setChecked(statusBar);
    ChangeClientHeight(statusBar ? kStatusBarHeight : -kStatusBarHeight);
    ShowStatusBar(m22->isChecked());

    const bool debugView = ini.ReadString("View", "DebugView") == "1";
    m23->setChecked(debugView);
    if (!debugView) {
        if (DebugListBox->height() > 0) DebugViewHeight = DebugListBox->height();
        ChangeClientHeight(-DebugViewHeight);
    }
    ShowTraceView(m23->isChecked());
}

void TFormMarvolt::FinishStartup() {
    SetActionState(TActionState::asIdle);
    EndStartup(client_);
    // The configuration is loaded; it opens and closes its own logs and
    // settings object.
    LoadConfiguration(client_);
}

// Started with "AUTO": hidden in the tray, the automatic mode running. With
// "SRV": the same without the tray. The start button's clicks, and with them
// the first cycle, run from the event loop once the window is made: an end
// request that comes during the cycle then finds the window and waits for
// the cycle, instead of ending the process in the middle of it.
void TFormMarvolt::StartAutomaticMode() {
    int clicks = 0;
    if (client_.TrayMode) {
        showMainForm_ = false;
        if (TrayAvailable()) AddTrayIcon();
        Button1->setVisible(true);
        ++clicks;
    }
    if (client_.ServiceMode) {
        Button1->setVisible(true);
        ++clicks;
    }
    // One after the other: a second click queued on its own would come
    // through the servicing of the first cycle, find the button disabled
    // and be lost, and the mode that "AUTO SRV" starts and stops again would
    // keep running.
    if (clicks > 0)
        QMetaObject::invokeMethod(
            this, [this, clicks] {
                for (int i = 0; i < clicks; ++i) Button1->click();
            },
            Qt::QueuedConnection);
}

void TFormMarvolt::ShowAtStart() {
    if (showMainForm_)
        show();
    else if (!TrayAvailable())
        showMinimized();
}

// ---------------------------------------------------------------------------
// Show check and shutdown

void TFormMarvolt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Run once the window is up, so the box and the close do not cut into
    // the showing itself.
    if (!event->spontaneous())
        QMetaObject::invokeMethod(this, [this] { GuardHandler([this] { FormShow(); }); },
                                  Qt::QueuedConnection);
}

void TFormMarvolt::FormShow() {
    if (closed_ || !SettingsFileLost(client_)) return;
    ShowMessage("INI File Lost!!!");
    close();
}

void TFormMarvolt::closeEvent(QCloseEvent* event) {
    // The close button, Alt+F4 or an end request while an action runs: the
    // shutdown would free the session and close the logs under it. The close
    // waits until the action has returned, which the engine makes quick: the
    // session is given up at the next servicing (the file in flight stays
    // where it was) and no further file starts. Any close ends an open
    // dialog or box as its Cancel would, and no box waits for an answer any
    // more: nobody is to answer one when the program is asked to end.
    if (!closed_) {
        RefuseBoxes();
        CloseModalWindows();
    }
    if (actionDepth_ > 0 && !closed_) {
        closePending_ = true;
        RequestClose(client_);
        event->ignore();
        return;
    }
    // A failing shutdown step is shown, and the window closes all the same:
    // the user asked to end the program.
    if (!closed_) {
        closed_ = true;
        GuardHandler([this] { FormClose(); });
        emit Closed();
    }
    event->accept();
}

void TFormMarvolt::FormClose() { ShutDown(client_); }

void TFormMarvolt::RunAction(const std::function<void()>& action) {
    // A tick or click that was on its way when the window closed, or that
    // comes while a close waits: nothing more starts.
    if (closed_ || closePending_) return;
    ++actionDepth_;
    GuardHandler(action);
    --actionDepth_;
    if (actionDepth_ == 0 && closePending_) {
        closePending_ = false;
        close();
    }
}

// Each as its Cancel (a box: its escape button; a question answers No), the
// innermost first. One that refuses to go stays; the next request tries again.
void TFormMarvolt::CloseModalWindows() {
    for (QWidget* modal = QApplication::activeModalWidget(); modal;) {
        modal->close();
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) dialog->reject();
        QWidget* next = QApplication::activeModalWidget();
        if (next == modal) break;
        modal = next;
    }
}

// ---------------------------------------------------------------------------
// Menu states

void TFormMarvolt::SetActionState(TActionState state) {
    const bool menus = state != TActionState::asBusy;
    for (QMenu* top : {m1, m2, m3, m4, m5}) top->setEnabled(menus);
    Button1->setEnabled(menus);
    if (state == TActionState::asBusy) return;
    const bool connected = state == TActionState::asConnected;
    for (QAction* item : {m11, m12}) item->setEnabled(!connected);
    for (QAction* item : {m13, m14, m15, m16}) item->setEnabled(connected);
}

// ---------------------------------------------------------------------------
// Tray icon and the hidden expert item

void TFormMarvolt::AddTrayIcon() {
    trayIcon_->setToolTip(QStringLiteral("Marvolt"));
    trayIcon_->show();
    trayIconShown_ = true;
    trayWatch_.start();
}

void TFormMarvolt::RemoveTrayIcon() {
    trayWatch_.stop();
    trayIcon_->hide();
    trayIconShown_ = false;
}

// The tray's program ended while the window was hidden in it: the icon is
// gone with it, and nothing could bring the window back. It comes back
// minimised, as a start in tray mode without a tray does.
void TFormMarvolt::WatchTray() {
    if (!trayIconShown_ || TrayAvailable()) return;
    RemoveTrayIcon();
    if (!closed_) showMinimized();
}

void TFormMarvolt::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable())
        QMetaObject::invokeMethod(this, [this] { GuardHandler([this] { MinimizeToTray(); }); },
                                  Qt::QueuedConnection);
}

// The window goes into the tray instead of the task bar.
void TFormMarvolt::MinimizeToTray() {
    if (!isMinimized()) return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
    AddTrayIcon();
}

// A left click brings the window back; every other click on the icon is
// ignored (the icon has no menu).
void TFormMarvolt::TrayIconActivated(int reason) {
    if (reason != QSystemTrayIcon::Trigger) return;
    RemoveTrayIcon();
    show();
    activateWindow();
}

bool TFormMarvolt::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == StatusBar1 || watched == ProgressBar1) && event->type() == QEvent::MouseButtonDblClick)
        GuardHandler([this] { StatusBar1DblClick(); });
    return QWidget::eventFilter(watched, event);
}

void TFormMarvolt::StatusBar1DblClick() { m33->setVisible(true); }

// ---------------------------------------------------------------------------
// What the engine shows

void TFormMarvolt::AddLogLine(const std::string& line) { LogListBox->Add(line); }

void TFormMarvolt::AddTraceLine(const std::string& line) { DebugListBox->Add(line); }

void TFormMarvolt::ShowMessage(const std::string& text) { ShowMessageBox(text); }

void TFormMarvolt::ShowErrorMessage(const std::string& text) { ShowBox(BoxKind::Error, FromLocalBytes(text)); }

bool TFormMarvolt::AskYesNo(const std::string& text) { return mv::AskYesNo(text); }

// A transfer gives a progress event every 64 KB, thousands a second: the
// text and the bar are only marked for painting here, and the servicing of
// the window paints them, once every 50 ms at most.
void TFormMarvolt::SetStatusText(const std::string& text) { StatusPanel1->setText(FromLocalBytes(text)); }

void TFormMarvolt::SetProgress(std::int64_t position, std::int64_t maximum) {
    progressPercent_ = maximum > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 100 / maximum, 0, 100)) : 0;
    // QProgressBar paints itself at once at each new value: the value goes
    // in at the next turn of the event queue instead.
    if (progressQueued_) return;
    progressQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { ShowProgress(); }, Qt::QueuedConnection);
}

void TFormMarvolt::ShowProgress() {
    progressQueued_ = false;
    ProgressBar1->setValue(progressPercent_);
}

// The session's status texts are painted now: the window thread may be
// inside a blocking call.
void TFormMarvolt::RepaintStatusBar() {
    ShowProgress();
    StatusBar1->repaint();
}

void TFormMarvolt::SetStartButtonVisible(bool visible) { Button1->setVisible(visible); }

void TFormMarvolt::SetKeepAliveTimer(bool enabled) { Timer2->SetEnabled(enabled); }

void TFormMarvolt::ClearDirectoryList() { DirectoryListBox->Clear(); }

void TFormMarvolt::ProcessEvents() { QCoreApplication::processEvents(); }

void TFormMarvolt::ProcessEventsExceptTimers() { QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers); }

} // namespace mv
