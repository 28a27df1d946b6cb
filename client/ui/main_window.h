#pragma once
// The client's one window, FormMarvolt: the screen log and the trace view,
// the status bar with the transfer progress, the start button of the
// automatic mode, the main menu and the tray icon. It lives for the whole
// run, runs the start-up when it is created, the settings check whenever it
// is shown and the shutdown when it closes. The transfer engine stays in
// client/: the window only shows what the engine tells it (ClientView).
//
// Every control carries the object name that language files address it by.

#include "client/client.h"
#include "client/client_view.h"
#include "client/ui/auto_mode_controls.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace mv {

class QtUpdateUi;
class SelfUpdate;
class TListBox;
class TTimer;

class TFormMarvolt : public QWidget, public ClientView {
    Q_OBJECT

public:
    // programFolder: the program's own folder with a trailing "/";
    // arguments: the command line without the program's name. The start-up
    // runs before the constructor returns; with "AUTO" or "SRV" the first
    // automatic cycle follows from the event loop.
    TFormMarvolt(std::string programFolder, std::vector<std::string> arguments,
                 QWidget* parent = nullptr);
    // Removes the tray icon when it is shown.
    ~TFormMarvolt() override;

    Client& Engine() { return client_; }
    // The update pack with the client's rules (auAutoUpgrader1); the
    // "Check New Version" command calls its ManualCheck().
    SelfUpdate& AutoUpgrader() { return *auAutoUpgrader1_; }

    // The window's layout in pixels; the client area is the part below the
    // menu bar.
    static constexpr int kClientWidth = 686;
    static constexpr int kInitialClientHeight = 354;
    static constexpr int kPanelHeight = 169;
    static constexpr int kSplitterHeight = 3;
    static constexpr int kStatusBarHeight = 19;

    int ClientHeight() const { return clientHeight_; }
    // Grows (or with a negative delta shrinks) the window; the trace view
    // takes up the difference.
    void ChangeClientHeight(int delta);
    // The status bar, and the trace view with its splitter and the trace of
    // the control connection, shown or hidden (the window's height is the
    // caller's business, as the view commands change it themselves).
    void ShowStatusBar(bool shown);
    void ShowTraceView(bool shown);

    // False after a start in tray mode: the window stays hidden.
    bool ShowMainForm() const { return showMainForm_; }
    // What the program entry does after the creation: show the window, or in
    // tray mode leave it hidden. Without a tray the window is never left
    // unreachable: it starts minimised instead.
    void ShowAtStart();

    // The enabled states of the menus and the start button.
    void SetActionState(TActionState state) override;

    void AddTrayIcon();
    void RemoveTrayIcon();
    bool TrayIconShown() const { return trayIconShown_; }
    QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
    // Whether the desktop has a tray, asked of the platform each time it
    // matters: a tray can go away (or come) while the program runs.
    // Minimising hides the window into the tray only where one exists,
    // elsewhere the window minimises as usual. Tests put their own answer.
    // While the window is hidden in the tray, the tray is asked every
    // TrayWatchIntervalMs whether it is still there: when its program ended,
    // the window comes back minimised, so it can be reached again.
    void SetTrayTest(std::function<bool()> test) { trayTest_ = std::move(test); }
    bool TrayAvailable() const { return trayTest_(); }
    static constexpr int TrayWatchIntervalMs = 1000;

    // Makes "&Expert Preferences" visible for the rest of the run.
    void StatusBar1DblClick();

    // The menu commands, one per item (client/ui/menu_commands.cpp). Each
    // item's triggered signal runs its command as an action (RunAction).
    void m11Click();
    void m12Click();
    void m13Click();
    void m14Click();
    void m15Click();
    void m16Click();
    void m17Click();
    void m18Click();
    void m22Click();
    void m23Click();
    void m31Click();
    void m32Click();
    void m33Click();
    void m41Click();
    void m42Click();
    void m43Click();
    void m44Click();
    void m45Click();
    void m46Click();
    void m47Click();
    void m51Click();
    void m52Click();
    void m53Click();

    // The trace view's height to give back when it is shown again.
    int DebugViewHeight = 0;

    // ClientView
    void AddLogLine(const std::string& line) override;
    void AddTraceLine(const std::string& line) override;
    void ShowMessage(const std::string& text) override;
    void ShowErrorMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SetProgress(std::int64_t position, std::int64_t maximum) override;
    void RepaintStatusBar() override;
    void SetStartButtonVisible(bool visible) override;
    void SetKeepAliveTimer(bool enabled) override;
    void ClearDirectoryList() override;
    void ProcessEvents() override;
    void ProcessEventsExceptTimers() override;

    // Controls, top to bottom.
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    TListBox* LogListBox = nullptr;
    TListBox* DirectoryListBox = nullptr;
    TListBox* FileListBox = nullptr;
    TListBox* FileSizeBox = nullptr;
    QWidget* Splitter1 = nullptr;
    TListBox* DebugListBox = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel1 = nullptr;  // panel 1: the session's status texts
    QProgressBar* ProgressBar1 = nullptr;
    TTimer* Timer1 = nullptr;  // the cycle timer of the automatic mode
    TTimer* Timer2 = nullptr;  // the keep-alive timer of the session

    // The main menu; m1 to m5 are the top menus, m21 the language submenu.
    QMenuBar* MainMenu1 = nullptr;
    QMenu *m1 = nullptr, *m2 = nullptr, *m3 = nullptr, *m4 = nullptr, *m5 = nullptr;
    QAction *m11 = nullptr, *m12 = nullptr, *m13 = nullptr, *m14 = nullptr, *m15 = nullptr,
            *m16 = nullptr, *m17 = nullptr, *N1 = nullptr, *m18 = nullptr;
    QMenu* m21 = nullptr;
    QAction *m22 = nullptr, *m23 = nullptr;
    QAction *m31 = nullptr, *m32 = nullptr, *m33 = nullptr;
    QAction *m41 = nullptr, *m42 = nullptr, *m43 = nullptr, *m44 = nullptr, *m45 = nullptr,
            *m46 = nullptr, *m47 = nullptr;
    QAction *m51 = nullptr, *m52 = nullptr, *m53 = nullptr;

signals:
    // The window has closed and its shutdown has run: the program ends.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<WindowAutoModeControls> autoControls_;

    // Every handler that works on the session, the logs or the settings
    // object (the menu commands, the start button, both timers) runs as an
    // action: its failure is shown in the error box, and a close that comes
    // while it runs waits until it has returned.
    void RunAction(const std::function<void()>& action);
    // Closes the open dialogs and boxes as their Cancel does.
    void CloseModalWindows();
    // The progress bar takes the last position it was given.
    void ShowProgress();

    void CreateControls();
    void CreatePanel();
    void CreateStatusBar();
    void CreateMenus();
    void CreateTrayIcon();
    void CreateAutoUpgrader();
    void Arrange();

    // Menu command helpers (client/ui/menu_commands.cpp).
    void ConnectMenuCommands();
    void SetControlsEnabled(bool enabled);
    void TransferCommand(const std::function<void()>& cycles);
    void DialogCommand(const std::function<void()>& showDialog);
    void CloseSessionFirst();

    // The start-up, one function per group of steps, in order.
    void FormCreate();
    void RunStartupStep(const std::function<void()>& step);
    void PrepareWindow();
    void SetUpLanguage();
    void PrepareFoldersAndModes();
    void RunUpdateSteps();
    void ApplyViewOptions();
    void FinishStartup();
    void StartAutomaticMode();

    void FormShow();
    void FormClose();

    void MinimizeToTray();
    void TrayIconActivated(int reason);
    void WatchTray();

    Client client_;
    std::unique_ptr<SelfUpdate> auAutoUpgrader1_;
    std::shared_ptr<QtUpdateUi> updateUi_;
    std::vector<std::string> arguments_;
    int clientHeight_ = kInitialClientHeight;
    int panelHeight_ = kPanelHeight;
    bool showMainForm_ = true;
    std::function<bool()> trayTest_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    bool trayIconShown_ = false;
    bool closed_ = false;
    int actionDepth_ = 0;       // actions on the stack (the event servicing nests them)
    bool closePending_ = false; // a close came while an action ran
    int progressPercent_ = 0;   // what the progress bar is to show
    bool progressQueued_ = false;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QTimer trayWatch_;
};

} // namespace mv
