/*
 * Builds the Expert Preferences dialog at fixed pixel positions, fills it from the ini file in the
 * executable folder, and writes it back through kept_, which holds a snapshot of what each writer
 * would have written at load time. The constructor runs in a set order: build the controls, then
 * FormCreate opens iniFile_ and fills them, then WriteValues is snapshotted. Picking a group
 * number loads that group's pair and snapshots its writer, Save writes the pair, and OK writes the
 * rest. iniFile_ lives from FormCreate until the finished signal, which releases it.
 */
#include "client/ui/dialogs/form_exp_set.h"

#include "client/client.h"
#include "client/ui/handler_guard.h"
#include "client/ui/language_texts.h"
#include "platform/ini_file.h"
#include "client/ui/dialogs/dialog_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace mv {

namespace {

// One height for edits, group combos and small buttons, so each row lines up on its y.
constexpr int kEditHeight = 21;

// The label sits 3 px lower and 16 px high, so its text centres beside a 21 px edit at the same y:
// a row at y=12 puts the label at 15.
void AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
    Place<QLabel>(parent, name, x, y + 3, width, 16)->setText(text);
}

QCheckBox* AddCheckBox(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
    auto* box = Place<QCheckBox>(parent, name, x, y, width, 17);
    box->setText(text);
    return box;
}

QPushButton* AddButton(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
    auto* button = Place<QPushButton>(parent, name, x, y, width, kEditHeight);
    button->setText(text);
    return button;
}

QComboBox* AddGroupCombo(QWidget* parent, const char* name, int x, int y) {
    auto* combo = Place<QComboBox>(parent, name, x, y, 60, kEditHeight);
    // Items are the texts "1" to "9", so index 0 is group 1. Index -1 is the state the Save
    // buttons test for.
    for (int n = 1; n <= 9; ++n) combo->addItem(QString::number(n));
    combo->setCurrentIndex(-1);  // no group chosen
    return combo;
}

void AddBevel(QWidget* parent, const char* name, int y) {
    auto* bevel = Place<QFrame>(parent, name, 0, y, 428, 5);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
}

// Edits are read through StoredText and checks as "1"/"0", the same forms FormCreate compares
// against when loading.
std::string Bytes(const QLineEdit* edit) { return StoredText(edit); }
std::string Flag(const QCheckBox* box) { return box->isChecked() ? "1" : "0"; }

// The group's key: the main pair's key with the group number appended.
std::string GroupKey(const char* key, const QComboBox* combo) { return key + ToLocalText(combo->currentText()); }

} // namespace

TFormExpSet::TFormExpSet(Client& client, QWidget* parent) : QDialog(parent), client_(client) {
    SetUpDialog(this, "FormExpSet", QStringLiteral("Expert Preferences"), 428, 508);
    BuildControls();
    // finished is emitted on accept, on reject and on close alike, so the ini file is released
    // however the dialog ends.
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
    GuardHandler([this] { FormCreate(); });
    // The snapshot is taken only after the controls are filled, so it records the loaded values.
    // It is skipped when FormCreate failed before opening the file.
    GuardHandler([this] {
        if (iniFile_) kept_.Snapshot([this] { WriteValues(); });
    });
}

TFormExpSet::~TFormExpSet() = default;

void TFormExpSet::BuildControls() {
    // The panel ends at y=465. OK and Cancel sit below it at 475, inside the 508 px dialog.
    QWidget* p = Place<QWidget>(this, "Panel1", 0, 0, 428, 465);
    const int editX = 150;

    AddLabel(p, "Lbl_ExSendGroup", QStringLiteral("Extra Send Group："), 8, 12, 140);
    ComboBox_ExIN = AddGroupCombo(p, "ComboBox_ExIN", editX, 12);
    Btn_SaveSend = AddButton(p, "Btn_SaveSend", QStringLiteral("Save"), 220, 12, 60);
    AddLabel(p, "Lbl_RemoteExIN", QStringLiteral("Remote In Folder："), 8, 42, 140);
    Edit_RemoteExInPath = Place<QLineEdit>(p, "Edit_RemoteExInPath", editX, 42, 270, kEditHeight);
    AddLabel(p, "Lbl_LocalIExOUT", QStringLiteral("Local Outbox Folder："), 8, 70, 140);
    Edit_LocalExOutPath = Place<QLineEdit>(p, "Edit_LocalExOutPath", editX, 70, 238, kEditHeight);
    Btn_SelectFolder1 = AddButton(p, "Btn_SelectFolder1", QStringLiteral("..."), 392, 70, 28);

    AddLabel(p, "Lbl_ExReceiveGroup", QStringLiteral("Extra Receive Group："), 8, 108, 140);
    ComboBox_ExOUT = AddGroupCombo(p, "ComboBox_ExOUT", editX, 108);
    Btn_SaveReceive = AddButton(p, "Btn_SaveReceive", QStringLiteral("Save"), 220, 108, 60);
    AddLabel(p, "Lbl_RemoteExOUT", QStringLiteral("Remote Out Folder："), 8, 138, 140);
    Edit_RemoteExOutPath = Place<QLineEdit>(p, "Edit_RemoteExOutPath", editX, 138, 270, kEditHeight);
    AddLabel(p, "Lbl_LocalExIN", QStringLiteral("Local Inbox Folder："), 8, 166, 140);
    Edit_LocalExInPath = Place<QLineEdit>(p, "Edit_LocalExInPath", editX, 166, 238, kEditHeight);
    Btn_SelectFolder2 = AddButton(p, "Btn_SelectFolder2", QStringLiteral("..."), 392, 166, 28);

    AddBevel(p, "Bevel2", 200);
    CheckAutoUpgrade = AddCheckBox(p, "CheckAutoUpgrade", QStringLiteral("Auto Upgrade"), 8, 212, 180);
    CheckMessage = AddCheckBox(p, "CheckMessage", QStringLiteral("Show Message"), 200, 212, 180);
    AddBevel(p, "Bevel1", 242);

    CheckRunBefore = AddCheckBox(p, "CheckRunBefore", QStringLiteral("Run Before Send"), 8, 254, 200);
    AddLabel(p, "Lbl_Prog1", QStringLiteral("Program："), 24, 280, 76);
    Edit_Prg_RunBefore = Place<QLineEdit>(p, "Edit_Prg_RunBefore", 100, 280, 288, kEditHeight);
    Btn_SelectDir1 = AddButton(p, "Btn_SelectDir1", QStringLiteral("..."), 392, 280, 28);
    AddLabel(p, "Lbl_Para1", QStringLiteral("Parameter："), 24, 308, 76);
    Edit_Par_RunBefore = Place<QLineEdit>(p, "Edit_Par_RunBefore", 100, 308, 220, kEditHeight);
    CheckExc1 = AddCheckBox(p, "CheckExc1", QStringLiteral("Exclusive"), 330, 310, 90);

    CheckRunAfter = AddCheckBox(p, "CheckRunAfter", QStringLiteral("Run After Receive"), 8, 346, 200);
    AddLabel(p, "Lbl_Prog2", QStringLiteral("Program："), 24, 372, 76);
    Edit_Prg_RunAfter = Place<QLineEdit>(p, "Edit_Prg_RunAfter", 100, 372, 288, kEditHeight);
    Btn_SelectDir2 = AddButton(p, "Btn_SelectDir2", QStringLiteral("..."), 392, 372, 28);
    AddLabel(p, "Lbl_Para2", QStringLiteral("Parameter："), 24, 400, 76);
    Edit_Par_RunAfter = Place<QLineEdit>(p, "Edit_Par_RunAfter", 100, 400, 220, kEditHeight);
    CheckExc2 = AddCheckBox(p, "CheckExc2", QStringLiteral("Exclusive"), 330, 402, 90);

    // These four change only through the folder and program pickers, so they cannot be typed into.
    for (QLineEdit* edit : {Edit_LocalExOutPath, Edit_LocalExInPath, Edit_Prg_RunBefore, Edit_Prg_RunAfter})
        edit->setReadOnly(true);

    // Two labels of the old form that lie below its visible area.
    AddLabel(this, "Lbl_Local", QStringLiteral("本地目录："), 8, 572, 100);
    AddLabel(this, "Lbl_Backup", QStringLiteral("备份目录："), 8, 596, 100);

    Btn_OK = Place<QPushButton>(this, "Btn_OK", 292, 475, 60, 23);
    Btn_OK->setText(QStringLiteral("&OK"));
    Btn_Cancel = Place<QPushButton>(this, "Btn_Cancel", 360, 475, 60, 23);
    Btn_Cancel->setText(QStringLiteral("&Cancel"));
    MakeCancelButton(this, Btn_Cancel);

    // One program picker for both buttons: it remembers the last choice.
    // Programs here carry no ".exe": the picker lists executable files.
    OpenDialog1 = new QFileDialog(this);
    // The "(*)" name filter accepts any name. The QDir filter then narrows the list to
    // directories, for navigating, and executable files.
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setNameFilter(QStringLiteral("Execute Program (*)"));
    OpenDialog1->setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);

    OnButtonClick(Btn_OK, [this] { Btn_OKClick(); });
    OnButtonClick(Btn_SaveSend, [this] { Btn_SaveSendClick(); });
    OnButtonClick(Btn_SaveReceive, [this] { Btn_SaveReceiveClick(); });
    // Both program buttons share OpenDialog1 and differ only in which edit receives the choice.
    OnButtonClick(Btn_SelectDir1, [this] { SelectProgram(Edit_Prg_RunBefore); });
    OnButtonClick(Btn_SelectDir2, [this] { SelectProgram(Edit_Prg_RunAfter); });
    OnButtonClick(Btn_SelectFolder1, [this] { SelectFolder(Edit_LocalExOutPath); });
    OnButtonClick(Btn_SelectFolder2, [this] { SelectFolder(Edit_LocalExInPath); });
    OnCheckBoxClick(CheckRunBefore, [this] { CheckRunBeforeClick(); });
    OnCheckBoxClick(CheckRunAfter, [this] { CheckRunAfterClick(); });
    // activated: the user's pick only, as the old OnChange.
    connect(ComboBox_ExIN, &QComboBox::activated, this, Guarded([this](int) { ComboBox_ExINChange(); }));
    connect(ComboBox_ExOUT, &QComboBox::activated, this, Guarded([this](int) { ComboBox_ExOUTChange(); }));
}

void TFormExpSet::FormCreate() {
    // The folder is joined to the file name as it stands, with no separator added.
    iniFile_ = std::make_unique<TIniFile>(client_.ExeFolder() + "Marvolt.ini");
    TIniFile& ini = *iniFile_;
    SetStoredText(Edit_Prg_RunBefore, ini.ReadString("Options", "ProgramRunBefore"));
    SetStoredText(Edit_Par_RunBefore, ini.ReadString("Options", "ParameterRunBefore"));
    SetStoredText(Edit_Prg_RunAfter, ini.ReadString("Options", "ProgramRunAfter"));
    SetStoredText(Edit_Par_RunAfter, ini.ReadString("Options", "ParameterRunAfter"));
    CheckAutoUpgrade->setChecked(ini.ReadString("System", "AutoUpgrade") == "1");
    CheckMessage->setChecked(ini.ReadString("System", "Message") == "1");
    // Controls start enabled as BuildControls made them, so only the off case needs the explicit
    // call that disables the dependent controls. setChecked alone does not emit clicked.
    if (ini.ReadString("Options", "RunBefore") == "1") {
        CheckRunBefore->setChecked(true);
    } else {
        CheckRunBefore->setChecked(false);
        CheckRunBeforeClick();
    }
    if (ini.ReadString("Options", "RunAfter") == "1") {
        CheckRunAfter->setChecked(true);
    } else {
        CheckRunAfter->setChecked(false);
        CheckRunAfterClick();
    }
    // The Exclusive boxes are loaded even when disabled. Disabling keeps their checked state, and
    // WriteValues still writes it.
    CheckExc1->setChecked(ini.ReadString("Options", "ExclusiveRunBefore") == "1");
    CheckExc2->setChecked(ini.ReadString("Options", "ExclusiveRunAfter") == "1");
}

void TFormExpSet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window. The
    // language is applied only when the program itself shows the dialog.
    if (!event->spontaneous()) GuardHandler([this] { FormShow(); });
}

// The section named after the form's object name overrides the captions BuildControls set.
void TFormExpSet::FormShow() { ApplyLanguageToForm(this, LanguageFilePath(client_)); }

void TFormExpSet::FormClose() { iniFile_.reset(); }

// Only enabling changes. The edits keep their text and are written by WriteValues whatever this
// box's state.
void TFormExpSet::CheckRunBeforeClick() {
    const bool on = CheckRunBefore->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{Edit_Prg_RunBefore, Edit_Par_RunBefore, Btn_SelectDir1,
                                                            CheckExc1})
        control->setEnabled(on);
}

void TFormExpSet::CheckRunAfterClick() {
    const bool on = CheckRunAfter->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{Edit_Prg_RunAfter, Edit_Par_RunAfter, Btn_SelectDir2,
                                                            CheckExc2})
        control->setEnabled(on);
}

// A group shown is a load of its keys: what its Save would write is
// recorded then, under the group's own keys.
void TFormExpSet::ComboBox_ExINChange() {
    // The group number comes from the combo's text: picking "3" loads RemoteInPath3 and
    // LocalOutPath3 from Options.
    SetStoredText(Edit_RemoteExInPath, iniFile_->ReadString("Options", GroupKey("RemoteInPath", ComboBox_ExIN)));
    SetStoredText(Edit_LocalExOutPath, iniFile_->ReadString("Options", GroupKey("LocalOutPath", ComboBox_ExIN)));
    // The snapshot follows the load, so a later Save leaves a folder the user did not touch as the
    // file has it.
    kept_.Snapshot([this] { WriteSendGroup(); });
}

void TFormExpSet::ComboBox_ExOUTChange() {
    SetStoredText(Edit_RemoteExOutPath, iniFile_->ReadString("Options", GroupKey("RemoteOutPath", ComboBox_ExOUT)));
    SetStoredText(Edit_LocalExInPath, iniFile_->ReadString("Options", GroupKey("LocalInPath", ComboBox_ExOUT)));
    kept_.Snapshot([this] { WriteReceiveGroup(); });
}

// With no group chosen there is no number to append, and the unnumbered
// keys are the main folder pair: writing the group edits there would
// overwrite it, so such a Save writes nothing. A folder the user left
// alone keeps its bytes (KeptValues).
void TFormExpSet::Btn_SaveSendClick() {
    // Index -1 holds only until the first pick. A user's pick always gives 0 to 8.
    if (ComboBox_ExIN->currentIndex() >= 0) WriteSendGroup();
}

void TFormExpSet::Btn_SaveReceiveClick() {
    if (ComboBox_ExOUT->currentIndex() >= 0) WriteReceiveGroup();
}

// Both keys of the pair go to section Options under the same group number as when they were
// loaded, unless the combo changed in between.
void TFormExpSet::WriteSendGroup() {
    kept_.Write(*iniFile_, "Options", GroupKey("RemoteInPath", ComboBox_ExIN), Bytes(Edit_RemoteExInPath));
    kept_.Write(*iniFile_, "Options", GroupKey("LocalOutPath", ComboBox_ExIN), Bytes(Edit_LocalExOutPath));
}

// The receive pair mirrors WriteSendGroup, keyed by ComboBox_ExOUT's number.
void TFormExpSet::WriteReceiveGroup() {
    kept_.Write(*iniFile_, "Options", GroupKey("RemoteOutPath", ComboBox_ExOUT), Bytes(Edit_RemoteExOutPath));
    kept_.Write(*iniFile_, "Options", GroupKey("LocalInPath", ComboBox_ExOUT), Bytes(Edit_LocalExInPath));
}

void TFormExpSet::SelectProgram(QLineEdit* edit) {
    // Cancelling, or accepting with nothing selected, leaves the edit unchanged.
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
    const QString chosen = OpenDialog1->selectedFiles().constFirst();
    edit->setText(chosen);
    // Preselecting the choice makes the next opening start there, whichever program button opens
    // it.
    OpenDialog1->selectFile(chosen);
}

void TFormExpSet::SelectFolder(QLineEdit* edit) {
    // The edit's text is the starting folder. It is replaced only when SelectDirectory returns
    // true.
    QString folder = edit->text();
    if (SelectDirectory(this, folder)) edit->setText(folder);
}

// The constructor snapshots this same writer, so the keys recorded at load time are the keys
// written here.
void TFormExpSet::WriteValues() {
    TIniFile& ini = *iniFile_;
    auto write = [&](const char* section, const char* key, const std::string& value) {
        kept_.Write(ini, section, key, value);
    };
    write("Options", "ProgramRunBefore", Bytes(Edit_Prg_RunBefore));
    write("Options", "ParameterRunBefore", Bytes(Edit_Par_RunBefore));
    write("Options", "ProgramRunAfter", Bytes(Edit_Prg_RunAfter));
    write("Options", "ParameterRunAfter", Bytes(Edit_Par_RunAfter));
    write("System", "AutoUpgrade", Flag(CheckAutoUpgrade));
    write("System", "Message", Flag(CheckMessage));
    write("Options", "RunBefore", Flag(CheckRunBefore));
    write("Options", "RunAfter", Flag(CheckRunAfter));
    write("Options", "ExclusiveRunBefore", Flag(CheckExc1));
    write("Options", "ExclusiveRunAfter", Flag(CheckExc2));
}

// A value the user left alone keeps its bytes (KeptValues).
void TFormExpSet::Btn_OKClick() {
    // Writing must come before accept. accept emits finished, whose FormClose releases iniFile_.
    WriteValues();
    accept();
}

} // namespace mv
