/*
 * The advanced-preferences dialog on the settings file beside the executable. The constructor
 * builds fixed-place controls, loads them in FormCreate, and then records their loaded form with
 * SnapshotLoad. When the user leaves a minute field, that field is checked against the value it
 * watches. OK raises the time-outs once more and writes every value through KeptValues. The
 * service check box installs or removes the service immediately. The minute values and the loading
 * flag live in one file-scope struct that every instance of the dialog shares.
 */
#include "client/ui/dialogs/form_adv_set.h"

#include "client/client.h"
#include "client/ui/handler_guard.h"
#include "client/ui/language_texts.h"
#include "client/ui/message_boxes.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "platform/integer_text.h"
#include "platform/service_manager.h"
#include "client/ui/dialogs/dialog_controls.h"
#include "platform/start_program.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

namespace mv {

namespace {

constexpr int kEditHeight = 21;
// Each minute field accepts at most three typed digits, so a typed value is at most 999; text put
// in by code is not limited.
constexpr int kTimeDigits = 3;

// The working values of the three number edits and the load flag. They
// belong to the program run, not to one opening: each load sets them again,
// and a load that failed half-way leaves the rest as they were.
struct AdvWorkingValues {
    // True while FormCreate runs, so that CheckServiceClick, which setChecked triggers through the
    // toggled signal, does not install or remove anything during loading.
    bool Initializing = false;
    // Minutes as last accepted; the exit checks and OK compare these, not the edits' text.
    int TimeIntervalValue = 0;
    int LogTimeOutValue = 0;
    int MVTimeOutValue = 0;
};
// One object for the whole program run, shared by every TFormAdvSet.
AdvWorkingValues working;

void AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
    Place<QLabel>(parent, name, x, y + 3, width, 16)->setText(text);
}

QCheckBox* AddCheckBox(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
    auto* box = Place<QCheckBox>(parent, name, x, y, width, 17);
    box->setText(text);
    return box;
}

// The raw loaded bytes while the edit still shows them, otherwise its text in local encoding.
std::string Bytes(const QLineEdit* edit) { return StoredText(edit); }
std::string Flag(const QCheckBox* box) { return box->isChecked() ? "1" : "0"; }
// An empty number field counts as 0 when it is left.
int FieldValue(const QLineEdit* edit) { return edit->text().isEmpty() ? 0 : StrToIntAfterBlanks(Bytes(edit)); }
// Text set from code clears the edit's modified flag, so NumberFieldRule lets it through without
// checking it.
void ShowValue(QLineEdit* edit, int value) { edit->setText(QString::number(value)); }

} // namespace

// The service-manager check runs on first use and is cached in a function-local static for the
// rest of the run.
ServiceControl ServiceControl::System() {
    return {[] {
                static const bool present = mv::HasServiceManager();
                return present;
            },
            [](const std::string& commandLine) { mv::StartProgram(commandLine); }};
}

// Order matters: the controls must exist before FormCreate fills them, and SnapshotLoad records
// only what the load left. The load and the snapshot run in separate GuardHandler calls, so the
// snapshot still runs after a load that stopped early.
TFormAdvSet::TFormAdvSet(Client& client, QWidget* parent, ServiceControl service)
    : QDialog(parent), client_(client), service_(std::move(service)) {
    SetUpDialog(this, "FormAdvSet", QStringLiteral("Advance Preferences"), 380, 523);
    BuildControls();
    // finished fires for accept and reject alike, so FormClose runs on both OK and Cancel.
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
    GuardHandler([this] { FormCreate(); });
    GuardHandler([this] { SnapshotLoad(); });
}

TFormAdvSet::~TFormAdvSet() = default;

void TFormAdvSet::BuildControls() {
    QWidget* p = Place<QWidget>(this, "Panel1", 0, 0, 380, 489);
    const int editX = 150;

    AddLabel(p, "Lbl_RemoteIN", QStringLiteral("Remote In Folder："), 8, 12, 140);
    Edit_RemoteInPath = Place<QLineEdit>(p, "Edit_RemoteInPath", editX, 12, 222, kEditHeight);
    AddLabel(p, "Lbl_RemoteOUT", QStringLiteral("Remote Out Folder："), 8, 40, 140);
    Edit_RemoteOutPath = Place<QLineEdit>(p, "Edit_RemoteOutPath", editX, 40, 222, kEditHeight);
    AddLabel(p, "Lbl_RemoteEx", QStringLiteral("Remote Special Folder："), 8, 68, 140);
    Edit_RemoteExPath = Place<QLineEdit>(p, "Edit_RemoteExPath", editX, 68, 150, kEditHeight);
    CheckCNC102 = AddCheckBox(p, "CheckCNC102", QStringLiteral("CNC102"), 306, 70, 66);
    AddLabel(p, "Lbl_LocalEx", QStringLiteral("Local Special Folder："), 8, 96, 140);
    Edit_LocalExPath = Place<QLineEdit>(p, "Edit_LocalExPath", editX, 96, 190, kEditHeight);
    Btn_SelectDir1 = Place<QPushButton>(p, "Btn_SelectDir1", 344, 96, 28, kEditHeight);
    Btn_SelectDir1->setText(QStringLiteral("..."));
    // The folder picker is the only way to change the local folder, and nothing changes the remote
    // paths, so OK writes the loaded values (or their defaults) for them.
    for (QLineEdit* edit : {Edit_RemoteInPath, Edit_RemoteOutPath, Edit_RemoteExPath, Edit_LocalExPath})
        edit->setReadOnly(true);

    // Each radio pair in a panel of its own, so the pairs do not exclude each other.
    QWidget* stepPanel = Place<QWidget>(p, "Panel2", 0, 124, 380, 28);
    AddLabel(stepPanel, "Lbl_Step", QStringLiteral("Log Step："), 8, 4, 140);
    RadioButton1 = Place<QRadioButton>(stepPanel, "RadioButton1", editX, 6, 104, 17);
    RadioButton1->setText(QStringLiteral("Every Month"));
    RadioButton2 = Place<QRadioButton>(stepPanel, "RadioButton2", 260, 6, 104, 17);
    RadioButton2->setText(QStringLiteral("Every Day"));
    // These defaults apply until FormCreate checks one button of each pair from the file.
    RadioButton1->setChecked(true);

    CheckFirewall = AddCheckBox(p, "CheckFirewall", QStringLiteral("Close WinXP Firewall When Connected!"), 8, 160,
                                364);

    QWidget* modePanel = Place<QWidget>(p, "Panel3", 0, 184, 380, 28);
    AddLabel(modePanel, "Lbl_Mode", QStringLiteral("Transfer Mode："), 8, 4, 140);
    RadioButton3 = Place<QRadioButton>(modePanel, "RadioButton3", editX, 6, 104, 17);
    RadioButton3->setText(QStringLiteral("ASCII"));
    RadioButton4 = Place<QRadioButton>(modePanel, "RadioButton4", 260, 6, 104, 17);
    RadioButton4->setText(QStringLiteral("BIN"));
    RadioButton3->setChecked(true);

    CheckPassive = AddCheckBox(p, "CheckPassive", QStringLiteral("FTP Passive"), 8, 220, 200);
    CheckAllow = AddCheckBox(p, "CheckAllow", QStringLiteral("Allow to Start Auto"), 8, 248, 200);
    AddLabel(p, "Lbl_Time1", QStringLiteral("Time Interval："), 24, 274, 124);
    Edit_TimeInterval = Place<QLineEdit>(p, "Edit_TimeInterval", editX, 274, 48, kEditHeight);
    AddLabel(p, "Lbl_Minutes1", QStringLiteral("Minutes"), 204, 274, 80);
    CheckReceive = AddCheckBox(p, "CheckReceive", QStringLiteral("Allow to Receive"), 24, 304, 150);
    CheckSend = AddCheckBox(p, "CheckSend", QStringLiteral("Allow to Send"), 190, 304, 150);
    // Ticked by default, which matches the load rule where anything but "0" means allowed.
    CheckReceive->setChecked(true);
    CheckSend->setChecked(true);
    AddLabel(p, "Lbl_Only", QStringLiteral("(Enable Only When Auto Mode)"), 24, 326, 300);

    GroupBox1 = Place<QGroupBox>(p, "GroupBox1", 8, 356, 364, 96);
    GroupBox1->setTitle(QStringLiteral("Monitor："));
    AddLabel(GroupBox1, "Lbl_Time2", QStringLiteral("Log File TimeOut:"), 12, 28, 130);
    Edit_LogTimeOut = Place<QLineEdit>(GroupBox1, "Edit_LogTimeOut", 142, 28, 48, kEditHeight);
    AddLabel(GroupBox1, "Lbl_Minutes2", QStringLiteral("Minutes"), 196, 28, 80);
    AddLabel(GroupBox1, "Lbl_Time3", QStringLiteral("MV Monitor TimeOut:"), 12, 60, 130);
    Edit_MVTimeOut = Place<QLineEdit>(GroupBox1, "Edit_MVTimeOut", 142, 60, 48, kEditHeight);
    AddLabel(GroupBox1, "Lbl_Minutes3", QStringLiteral("Minutes"), 196, 60, 80);

    CheckService = AddCheckBox(this, "CheckService", QStringLiteral("Install Service"), 8, 496, 180);
    Btn_OK = Place<QPushButton>(this, "Btn_OK", 244, 493, 60, 23);
    Btn_OK->setText(QStringLiteral("&OK"));
    Btn_Cancel = Place<QPushButton>(this, "Btn_Cancel", 312, 493, 60, 23);
    Btn_Cancel->setText(QStringLiteral("&Cancel"));
    MakeCancelButton(this, Btn_Cancel);

    // The digit filters judge only what the user types, pastes or drops, so FieldValue and
    // StrToIntAfterBlanks can still meet a loaded value that is not a number.
    for (QLineEdit* edit : {Edit_TimeInterval, Edit_LogTimeOut, Edit_MVTimeOut}) InstallDigitFilter(edit, kTimeDigits);
    // These run when focus moves to another control of the dialog, not when another window takes
    // the activation.
    OnExit(Edit_TimeInterval, [this] { Edit_TimeIntervalExit(); });
    OnExit(Edit_LogTimeOut, [this] { Edit_LogTimeOutExit(); });
    OnExit(Edit_MVTimeOut, [this] { Edit_MVTimeOutExit(); });
    OnButtonClick(Btn_OK, [this] { Btn_OKClick(); });
    OnButtonClick(Btn_SelectDir1, [this] { Btn_SelectDir1Click(); });
    // These handlers also run when code calls setChecked and the state changes, which FormCreate
    // relies on.
    OnCheckBoxClick(CheckCNC102, [this] { CheckCNC102Click(); });
    OnCheckBoxClick(CheckAllow, [this] { CheckAllowClick(); });
    OnCheckBoxClick(CheckService, [this] { CheckServiceClick(); });
}

void TFormAdvSet::FormCreate() {
    working.Initializing = true;
    // A new file object for each load; FormClose releases it. LoadTimeValues, CheckServiceClick
    // and WriteValues all write through it.
    iniFile_ = std::make_unique<TIniFile>(client_.ExeFolder() + "Marvolt.ini");
    TIniFile& ini = *iniFile_;
    // The raw bytes are kept, so a path the user never touched is written back byte for byte even
    // if it is not valid local text.
    SetStoredText(Edit_RemoteInPath, ini.ReadString("Options", "RemoteInPath"));
    SetStoredText(Edit_RemoteOutPath, ini.ReadString("Options", "RemoteOutPath"));
    SetStoredText(Edit_RemoteExPath, ini.ReadString("Options", "RemoteExPath"));
    SetStoredText(Edit_LocalExPath, ini.ReadString("Options", "LocalExPath"));
    SetStoredText(Edit_TimeInterval, ini.ReadString("Options", "TimeInterval"));
    SetStoredText(Edit_LogTimeOut, ini.ReadString("MVTray", "LogTimeOut"));
    SetStoredText(Edit_MVTimeOut, ini.ReadString("MVTray", "MVTimeOut"));
    // This may write defaults or raised time-outs to the file at once, before OK.
    LoadTimeValues();

    // setChecked(false) on a box that is already unticked emits no toggled signal, so the handler
    // is called directly to disable the special-folder controls.
    if (ini.ReadString("Options", "CNC102") == "1") {
        CheckCNC102->setChecked(true);
    } else {
        CheckCNC102->setChecked(false);
        CheckCNC102Click();
    }
    (ini.ReadString("System", "LogStep") == "Day" ? RadioButton2 : RadioButton1)->setChecked(true);
    (UpperCaseAscii(ini.ReadString("Options", "TransferType")) == "BIN" ? RadioButton4 : RadioButton3)
        ->setChecked(true);
    // Only an exact "1" ticks these boxes.
    CheckFirewall->setChecked(ini.ReadString("Options", "WinXPFirewall") == "1");
    CheckPassive->setChecked(ini.ReadString("Options", "Passive") == "1");
    // The reverse rule: only an exact "0" unticks receive and send, so any other stored text
    // leaves them allowed.
    CheckReceive->setChecked(ini.ReadString("Options", "AllowReceive") != "0");
    CheckSend->setChecked(ini.ReadString("Options", "AllowSend") != "0");
    // As with CNC102, the unticked branch calls the handler itself, because no signal fires.
    if (ini.ReadString("Options", "AllowStartAuto") == "1") {
        CheckAllow->setChecked(true);
    } else {
        CheckAllow->setChecked(false);
        CheckAllowClick();
    }
    // Initializing is still true here, so ticking this box does not touch the service.
    CheckService->setChecked(ini.ReadString("Corvane", "EnableCorvane") == "1");
    working.Initializing = false;
}

// Defaults for empty values and the raising rules, written at once: they
// stay even when the dialog is then cancelled.
void TFormAdvSet::LoadTimeValues() {
    TIniFile& ini = *iniFile_;
    auto write = [&ini](const char* section, const char* key, int value) {
        ini.WriteString(section, key, std::to_string(value));
    };
    // An empty field gets the default of 10, and a parsed value below 1 falls back to 10 as well.
    // Both cases are written at once.
    if (Edit_TimeInterval->text().isEmpty()) {
        working.TimeIntervalValue = 10;
        write("Options", "TimeInterval", 10);
    } else {
        working.TimeIntervalValue = StrToIntAfterBlanks(Bytes(Edit_TimeInterval));
    }
    if (working.TimeIntervalValue < 1) {
        working.TimeIntervalValue = 10;
        write("Options", "TimeInterval", 10);
    }
    ShowValue(Edit_TimeInterval, working.TimeIntervalValue);

    if (Edit_LogTimeOut->text().isEmpty()) {
        working.LogTimeOutValue = 30;
        write("MVTray", "LogTimeOut", 30);
    } else {
        working.LogTimeOutValue = StrToIntAfterBlanks(Bytes(Edit_LogTimeOut));
    }
    // Loading raises to three times the interval, while leaving the field and OK raise only to
    // twice. With an interval of 10, a stored 15 is below 20 and becomes 30.
    if (working.LogTimeOutValue < ClampedTimes(2, working.TimeIntervalValue)) {
        working.LogTimeOutValue = ClampedTimes(3, working.TimeIntervalValue);
        write("MVTray", "LogTimeOut", working.LogTimeOutValue);
    }
    ShowValue(Edit_LogTimeOut, working.LogTimeOutValue);

    if (Edit_MVTimeOut->text().isEmpty()) {
        working.MVTimeOutValue = 120;
        write("MVTray", "MVTimeOut", 120);
    } else {
        working.MVTimeOutValue = StrToIntAfterBlanks(Bytes(Edit_MVTimeOut));
    }
    // This check uses the log time-out just settled. With a log time-out of 30, a stored 50 is
    // below 60 and becomes 120.
    if (working.MVTimeOutValue < ClampedTimes(2, working.LogTimeOutValue)) {
        working.MVTimeOutValue = ClampedTimes(4, working.LogTimeOutValue);
        write("MVTray", "MVTimeOut", working.MVTimeOutValue);
    }
    ShowValue(Edit_MVTimeOut, working.MVTimeOutValue);
}

void TFormAdvSet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system; only the program's own show applies the
    // language texts.
    if (!event->spontaneous()) GuardHandler([this] { FormShow(); });
}

void TFormAdvSet::FormShow() { ApplyLanguageToForm(this, LanguageFilePath(client_)); }

// Releases the file object that FormCreate created.
void TFormAdvSet::FormClose() { iniFile_.reset(); }

void TFormAdvSet::Message(const char* key, const std::string& tail) {
    // The message text is looked up by key in the language file, and the tail is appended as it
    // stands.
    ShowMessageBox(ReadLanguageText(key, LanguageFilePath(client_)) + tail);
}

void TFormAdvSet::Edit_TimeIntervalExit() {
    // An empty field counts as 0, so leaving it empty shows f05 and sets it to 1. This differs
    // from the load, which falls back to 10.
    int value = FieldValue(Edit_TimeInterval);
    if (value < 1) {
        Message("f05");
        value = 1;
    }
    working.TimeIntervalValue = value;
    ShowValue(Edit_TimeInterval, value);
}

// A time-out left below twice the value it watches is raised to that, with
// the message naming the least value.
int TFormAdvSet::RaisedTimeOut(QLineEdit* edit, int least, const char* messageKey) {
    int value = FieldValue(edit);
    if (value < least) {
        Message(messageKey, std::to_string(least) + " !");
        value = least;
    }
    ShowValue(edit, value);
    return value;
}

void TFormAdvSet::Edit_LogTimeOutExit() {
    // The least value is twice the interval last accepted. With an interval of 10, leaving 15
    // shows f06 followed by "20 !", and the field shows 20. A later change to the interval is not
    // checked again until OK.
    working.LogTimeOutValue = RaisedTimeOut(Edit_LogTimeOut, ClampedTimes(2, working.TimeIntervalValue), "f06");
}

void TFormAdvSet::Edit_MVTimeOutExit() {
    // The least value is twice the log time-out last accepted, so raising the log time-out can
    // make this one too small again. OK catches that case.
    working.MVTimeOutValue = RaisedTimeOut(Edit_MVTimeOut, ClampedTimes(2, working.LogTimeOutValue), "f07");
}

// The special-folder edits and the picker button are usable only while CNC102 is ticked.
void TFormAdvSet::CheckCNC102Click() {
    const bool on = CheckCNC102->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{Edit_RemoteExPath, Edit_LocalExPath, Btn_SelectDir1})
        control->setEnabled(on);
}

// The interval, receive and send controls are usable only while automatic start is allowed.
void TFormAdvSet::CheckAllowClick() {
    const bool on = CheckAllow->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{Edit_TimeInterval, CheckReceive, CheckSend})
        control->setEnabled(on);
}

// The service is installed or removed the moment the box changes, and the
// choice is recorded at once; Cancel undoes neither. Where the system has
// no service manager the box unticks itself, which records "0".
void TFormAdvSet::CheckServiceClick() {
    if (working.Initializing) return;
    const bool hasManager = service_.HasServiceManager();
    if (CheckService->isChecked()) {
        if (hasManager) {
            service_.StartProgram("corvane /install");
            iniFile_->WriteString("Corvane", "EnableCorvane", "1");
            Message("f04");
        } else {
            Message("f03");
            // This emits toggled again and re-enters this handler in the unticked branch, which
            // writes "0" and, with no manager, starts no program.
            CheckService->setChecked(false);
        }
        return;
    }
    // The uninstall command runs only where a manager exists, but "0" is recorded either way.
    if (hasManager) service_.StartProgram("corvane /uninstall");
    iniFile_->WriteString("Corvane", "EnableCorvane", "0");
}

void TFormAdvSet::Btn_SelectDir1Click() {
    QString folder = Edit_LocalExPath->text();
    // A cancelled picker leaves the edit as it was. A chosen folder replaces the text, so
    // StoredText gives the new text's local bytes from then on.
    if (SelectDirectory(this, folder)) Edit_LocalExPath->setText(folder);
}

// What OK would write as the load left it, also after a load that stopped
// at a bad number (the controls it did not reach keep their first state).
void TFormAdvSet::SnapshotLoad() {
    // Skipped when FormCreate stopped before it opened the settings file.
    if (iniFile_) kept_.Snapshot([this] { WriteValues(); });
}

// This runs once in snapshot mode to record the loaded forms, then again on OK to write them.
void TFormAdvSet::WriteValues() {
    TIniFile& ini = *iniFile_;
    auto write = [&](const char* section, const char* key, const std::string& value) {
        kept_.Write(ini, section, key, value);
    };
    auto orDefault = [](const QLineEdit* edit, const char* fallback) {
        return edit->text().isEmpty() ? std::string(fallback) : Bytes(edit);
    };
    // Empty remote paths become "in", "out" and "cuscar/ex". The snapshot records the same
    // defaults, so an empty path is not replaced over a key the file already has.
    write("Options", "RemoteInPath", orDefault(Edit_RemoteInPath, "in"));
    write("Options", "RemoteOutPath", orDefault(Edit_RemoteOutPath, "out"));
    write("Options", "RemoteExPath", orDefault(Edit_RemoteExPath, "cuscar/ex"));
    write("Options", "LocalExPath", Bytes(Edit_LocalExPath));
    // The minute fields are written as the text they show, which the exit checks and OK have set
    // to the accepted number.
    write("Options", "TimeInterval", Bytes(Edit_TimeInterval));
    write("MVTray", "LogTimeOut", Bytes(Edit_LogTimeOut));
    write("MVTray", "MVTimeOut", Bytes(Edit_MVTimeOut));
    write("Options", "CNC102", Flag(CheckCNC102));
    write("System", "LogStep", RadioButton2->isChecked() ? "Day" : "Month");
    write("Options", "TransferType", RadioButton4->isChecked() ? "BIN" : "ASCII");
    write("Options", "WinXPFirewall", Flag(CheckFirewall));
    write("Options", "Passive", Flag(CheckPassive));
    write("Options", "AllowStartAuto", Flag(CheckAllow));
    write("Options", "AllowReceive", Flag(CheckReceive));
    write("Options", "AllowSend", Flag(CheckSend));
    // CheckServiceClick has already written this key, so Write finds the file reading the same
    // value and skips it.
    write("Corvane", "EnableCorvane", Flag(CheckService));
}

// The watchdog's limits follow the interval, without a message here; then
// every value is written, where one the user left alone keeps its bytes
// (KeptValues).
void TFormAdvSet::Btn_OKClick() {
    // The interval may have changed after the time-outs were checked. For example, an interval
    // raised to 30 with a log time-out of 40 lifts the log time-out to 60. An MV time-out of 120
    // then stays, because it is not below 120.
    if (working.LogTimeOutValue < ClampedTimes(2, working.TimeIntervalValue))
        working.LogTimeOutValue = ClampedTimes(2, working.TimeIntervalValue);
    // The raised number must be shown before WriteValues, because WriteValues reads the edit's
    // text, not the working value.
    ShowValue(Edit_LogTimeOut, working.LogTimeOutValue);
    if (working.MVTimeOutValue < ClampedTimes(2, working.LogTimeOutValue))
        working.MVTimeOutValue = ClampedTimes(2, working.LogTimeOutValue);
    ShowValue(Edit_MVTimeOut, working.MVTimeOutValue);
    WriteValues();
    // accept emits finished, which releases the file object through FormClose.
    accept();
}

} // namespace mv
