/*
 * Builds the Basic Preferences dialog, fills it from Marvolt.ini in the program's folder and
 * writes it back on OK. The constructor builds the controls and then FormCreate opens the settings
 * file and fills every control. SnapshotLoad then has kept_ record what WriteValues would write as
 * loaded, so later writes can tell the values the user left alone. The first show the program asks
 * for applies the language file and, with the caption as built, folds the proxy part. The radio
 * buttons, the sender box and the proxy list change what host, port and sender show and which
 * controls are enabled, and the file object is dropped once the dialog finishes.
 */
#include "client/ui/dialogs/form_bas_set.h"

#include "cipher/password_cipher.h"
#include "client/client.h"
#include "client/ui/handler_guard.h"
#include "client/ui/language_texts.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "client/ui/dialogs/dialog_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

namespace mv {

namespace {

// One height for every one-line edit, folder button and the proxy list, so the label and control
// of a row line up.
constexpr int kEditHeight = 21;

void AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
    // The label sits 3 pixels below the row's top and is 16 high, so its text lines up with a
    // 21-high edit at the same y.
    Place<QLabel>(parent, name, x, y + 3, width, 16)->setText(text);
}

// Text gives the shown text for comparing and upper-casing; Bytes gives the text as StoredText
// returns it, which is what gets written.
QString Text(const QLineEdit* edit) { return edit->text(); }
std::string Bytes(const QLineEdit* edit) { return StoredText(edit); }

} // namespace

TFormBasSet::TFormBasSet(Client& client, QWidget* parent) : QDialog(parent), client_(client) {
    SetUpDialog(this, "FormBasSet", QStringLiteral("Basic Preferences"), 424, 523);
    BuildControls();
    // Whether the dialog is accepted or rejected, finishing drops the file object, so the dialog
    // serves one opening only.
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
    GuardHandler([this] { FormCreate(); });
    // SnapshotLoad must come after FormCreate: it records what the filled controls would write,
    // and it needs the file object FormCreate makes.
    GuardHandler([this] { SnapshotLoad(); });
}

TFormBasSet::~TFormBasSet() = default;

void TFormBasSet::BuildControls() {
    // Panel1 holds every setting; the three buttons below it at y 493 belong to the dialog, so
    // Btn_ProxyClick moves them itself.
    Panel1 = Place<QWidget>(this, "Panel1", 0, 0, 424, 480);
    QWidget* p = Panel1;

    AddLabel(p, "Lbl_NetType", QStringLiteral("Net Type："), 8, 13, 120);
    RadioButton1 = Place<QRadioButton>(p, "RadioButton1", 16, 32, 110, 17);
    RadioButton1->setText(QStringLiteral("Internet"));
    RadioButton2 = Place<QRadioButton>(p, "RadioButton2", 136, 32, 140, 17);
    RadioButton2->setText(QStringLiteral("LAN or Dial-Up"));
    RadioButton3 = Place<QRadioButton>(p, "RadioButton3", 296, 32, 110, 17);
    RadioButton3->setText(QStringLiteral("Custom"));

    AddLabel(p, "Lbl_HostAdress", QStringLiteral("Host："), 8, 69, 72);
    Edit_HostAdress = Place<QLineEdit>(p, "Edit_HostAdress", 80, 69, 200, kEditHeight);
    AddLabel(p, "Lbl_Port", QStringLiteral("Port："), 296, 69, 48);
    Edit_Port = Place<QLineEdit>(p, "Edit_Port", 344, 69, 68, kEditHeight);
    // FormCreate replaces this with what the file reads for Port.
    Edit_Port->setText(QStringLiteral("21"));
    InstallDigitFilter(Edit_Port, 5);

    AddLabel(p, "Lbl_UID", QStringLiteral("User Name："), 8, 101, 72);
    Edit_UID = Place<QLineEdit>(p, "Edit_UID", 80, 101, 130, kEditHeight);
    AddLabel(p, "Lbl_PWD", QStringLiteral("Password："), 224, 101, 72);
    Edit_PWD = Place<QLineEdit>(p, "Edit_PWD", 296, 101, 116, kEditHeight);
    ShowAsPassword(Edit_PWD);

    // One folder line: label, read-only edit and browse button, with the member pointers to fill
    // and the row's y (136 to 232 in steps of 32).
    struct FolderRow {
        const char* label;
        QString caption;
        const char* edit;
        const char* button;
        QLineEdit** editField;
        QPushButton** buttonField;
        int y;
    };
    const FolderRow rows[] = {
        {"Lbl_LocalInPath", QStringLiteral("Local Inbox Folder："), "Edit_LocalInPath", "Btn_SelectDir1",
         &Edit_LocalInPath, &Btn_SelectDir1, 136},
        {"Lbl_LocalOutPath", QStringLiteral("Local Outbox Folder："), "Edit_LocalOutPath", "Btn_SelectDir2",
         &Edit_LocalOutPath, &Btn_SelectDir2, 168},
        {"Lbl_LocalBackupPath", QStringLiteral("Local Backup Folder："), "Edit_LocalBackupPath",
         "Btn_SelectDir3", &Edit_LocalBackupPath, &Btn_SelectDir3, 200},
        {"Lbl_LocalErrorPath", QStringLiteral("Local Error Folder："), "Edit_LocalErrorPath", "Btn_SelectDir4",
         &Edit_LocalErrorPath, &Btn_SelectDir4, 232},
    };
    for (const FolderRow& row : rows) {
        AddLabel(p, row.label, row.caption, 8, row.y, 128);
        QLineEdit* edit = *row.editField = Place<QLineEdit>(p, row.edit, 136, row.y, 244, kEditHeight);
        // Read-only, so a folder changes only through the browse button.
        edit->setReadOnly(true);
        QPushButton* button = *row.buttonField = Place<QPushButton>(p, row.button, 384, row.y, 28, kEditHeight);
        button->setText(QStringLiteral("..."));
        // The lambda captures this row's own edit, so each button fills only its own folder.
        OnButtonClick(button, [this, edit] { SelectFolder(edit); });
    }

    CheckSender = Place<QCheckBox>(p, "CheckSender", 8, 272, 260, 17);
    CheckSender->setText(QStringLiteral("Sender Same As UserName"));
    AddLabel(p, "Lbl_FileSender", QStringLiteral("File Sender："), 8, 301, 96);
    Edit_FileSender = Place<QLineEdit>(p, "Edit_FileSender", 104, 301, 200, kEditHeight);
    TypeUpperCase(Edit_FileSender);

    // Bevel1's y is the fold line: Btn_ProxyClick hides every direct child of Panel1 at or below
    // it, so proxy controls must stay below it and all others above.
    Bevel1 = Place<QFrame>(p, "Bevel1", 0, 336, 425, 5);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    AddLabel(p, "Lbl_ProxyType", QStringLiteral("Proxy Type："), 8, 344, 96);
    ComboBoxProxy = Place<QComboBox>(p, "ComboBoxProxy", 104, 344, 145, kEditHeight);
    // The item order is the stored ProxyType: 0 No Proxy, 1 Socks4, 2 Socks4A, 3 Socks5, read by
    // FillProxy and written by WriteValues.
    ComboBoxProxy->addItems({QStringLiteral("No Proxy"), QStringLiteral("Socks4"), QStringLiteral("Socks4A"),
                             QStringLiteral("Socks5")});
    ComboBoxProxy->setCurrentIndex(0);
    CheckRequired = Place<QCheckBox>(p, "CheckRequired", 8, 376, 260, 17);
    CheckRequired->setText(QStringLiteral("Authentication Required"));
    AddLabel(p, "Lbl_ProxyHost", QStringLiteral("Proxy Server："), 8, 405, 96);
    Edit_ProxyHost = Place<QLineEdit>(p, "Edit_ProxyHost", 104, 405, 160, kEditHeight);
    AddLabel(p, "Lbl_ProxyPort", QStringLiteral("Proxy Port："), 272, 405, 80);
    Edit_ProxyPort = Place<QLineEdit>(p, "Edit_ProxyPort", 352, 405, 60, kEditHeight);
    // FillProxy replaces this with the stored proxy port.
    Edit_ProxyPort->setText(QStringLiteral("0"));
    InstallDigitFilter(Edit_ProxyPort, 5);
    AddLabel(p, "Lbl_ProxyUID", QStringLiteral("User Name："), 8, 437, 96);
    Edit_ProxyUID = Place<QLineEdit>(p, "Edit_ProxyUID", 104, 437, 110, kEditHeight);
    AddLabel(p, "Lbl_ProxyPWD", QStringLiteral("Password："), 224, 437, 72);
    Edit_ProxyPWD = Place<QLineEdit>(p, "Edit_ProxyPWD", 296, 437, 116, kEditHeight);
    ShowAsPassword(Edit_ProxyPWD);

    Btn_Proxy = Place<QPushButton>(this, "Btn_Proxy", 8, 493, 147, 23);
    Btn_Proxy->setText(QStringLiteral("Proxy Settings <<"));
    Btn_OK = Place<QPushButton>(this, "Btn_OK", 288, 493, 60, 23);
    Btn_OK->setText(QStringLiteral("&OK"));
    Btn_Cancel = Place<QPushButton>(this, "Btn_Cancel", 352, 493, 60, 23);
    Btn_Cancel->setText(QStringLiteral("&Cancel"));
    MakeCancelButton(this, Btn_Cancel);

    OnButtonClick(Btn_OK, [this] { Btn_OKClick(); });
    OnButtonClick(Btn_Proxy, [this] { Btn_ProxyClick(); });
    OnRadioButtonClick(RadioButton1, [this] { RadioButton1Click(); });
    OnRadioButtonClick(RadioButton2, [this] { RadioButton2Click(); });
    OnRadioButtonClick(RadioButton3, [this] { RadioButton3Click(); });
    OnCheckBoxClick(CheckSender, [this] { CheckSenderClick(); });
    OnKeyUp(Edit_UID, [this] { Edit_UIDKeyUp(); });
    // Both user edits run the same handler, but it reads only Edit_UID, so the sender follows the
    // FTP user name alone.
    OnKeyUp(Edit_ProxyUID, [this] { Edit_UIDKeyUp(); });
    // activated: the user's pick only, as the old OnChange.
    connect(ComboBoxProxy, &QComboBox::activated, this, Guarded([this](int) { ComboBoxProxyChange(); }));
}

void TFormBasSet::FormCreate() {
    iniFile_ = std::make_unique<TIniFile>(client_.ExeFolder() + "Marvolt.ini");
    TIniFile& ini = *iniFile_;
    SetStoredText(Edit_HostAdress, ini.ReadString("Options", "Host"));
    SetStoredText(Edit_Port, ini.ReadString("Options", "Port"));
    SetStoredText(Edit_UID, ini.ReadString("Options", "UserID"));
    // The enciphered text is kept so PasswordToWrite can write it back untouched.
    storedPassword_ = FillPassword(Edit_PWD, "Options");
    SetStoredText(Edit_LocalInPath, ini.ReadString("Options", "LocalInPath"));
    SetStoredText(Edit_LocalOutPath, ini.ReadString("Options", "LocalOutPath"));
    SetStoredText(Edit_LocalBackupPath, ini.ReadString("Options", "LocalBackupPath"));
    SetStoredText(Edit_LocalErrorPath, ini.ReadString("Options", "LocalErrPath"));
    // Called after host and port are filled; the radio chosen here decides whether those two edits
    // can be typed in.
    FillNetType();
    SetStoredText(Edit_FileSender, ini.ReadString("Options", "FileSender"));
    // Compared without case, so a stored sender "abc" with user "ABC" checks the box.
    if (Text(Edit_FileSender).toUpper() == Text(Edit_UID).toUpper()) CheckSender->setChecked(true);
    FillProxy();
}

// Checking a radio button runs its preset, which fills host and port.
void TFormBasSet::FillNetType() {
    // The stored value is upper-cased before comparing, so "Internet" and "internet" both match.
    // An empty or unknown value checks no radio and leaves host and port enabled as built.
    auto netTypeIs = [this](const char* value) {
        return UpperCaseAscii(iniFile_->ReadString("Options", "NetType")) == value;
    };
    if (netTypeIs("INTERNET")) {
        RadioButton1->setChecked(true);
        SetHostPortEnabled(false);
    } else if (netTypeIs("LAN")) {
        RadioButton2->setChecked(true);
        SetHostPortEnabled(false);
    } else if (netTypeIs("CUSTOM")) {
        RadioButton3->setChecked(true);
        SetHostPortEnabled(true);
    }
}

void TFormBasSet::FillProxy() {
    TIniFile& ini = *iniFile_;
    const int proxyType = ini.ReadInteger("Proxy", "ProxyType", 0);
    // A stored type outside 1 to 3, such as 7 or -1, shows as No Proxy.
    ComboBoxProxy->setCurrentIndex(proxyType >= 1 && proxyType <= 3 ? proxyType : 0);
    // Only No Proxy disables the proxy controls; any other type leaves them enabled as built.
    if (ComboBoxProxy->currentIndex() == 0) SetProxyControlsEnabled(false);
    // Only the exact text "1" checks the box.
    CheckRequired->setChecked(ini.ReadString("Proxy", "Authentication") == "1");
    SetStoredText(Edit_ProxyHost, ini.ReadString("Proxy", "Host"));
    SetStoredText(Edit_ProxyPort, ini.ReadString("Proxy", "Port"));
    SetStoredText(Edit_ProxyUID, ini.ReadString("Proxy", "UserID"));
    storedProxyPassword_ = FillPassword(Edit_ProxyPWD, "Proxy");
}

// A stored password that does not decipher is shown in the error box, and
// the filling goes on: the controls after it show what the file holds, so
// an OK does not empty them. The edit stays empty; the stored text is kept.
std::string TFormBasSet::FillPassword(QLineEdit* edit, const char* section) {
    std::string cipherText = iniFile_->ReadString(section, "Password");
    // The edit is emptied first, so a password that fails to decipher leaves it empty and not
    // showing text from before.
    SetStoredText(edit, {});
    GuardHandler([&] { SetStoredText(edit, DecryptFromHex(cipherText, PasswordKey())); });
    return cipherText;
}

// Untouched, the stored text goes back as it was (hex in either case, or
// one that does not decipher); a password typed anew is enciphered.
std::string TFormBasSet::PasswordToWrite(const QLineEdit* edit, const std::string& stored) const {
    return ShowsStoredText(edit) ? stored : EncryptToHex(Bytes(edit), PasswordKey());
}

void TFormBasSet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only shows the program asks for run FormShow; a show the window system sends, such as after
    // un-minimising, does not fold the proxy part again.
    if (!event->spontaneous()) GuardHandler([this] { FormShow(); });
}

void TFormBasSet::FormShow() {
    ApplyLanguageToForm(this, LanguageFilePath(client_));
    // The caption as built ends in "<<", so this first call folds the proxy part and the dialog
    // opens short.
    Btn_ProxyClick();
}

void TFormBasSet::FormClose() { iniFile_.reset(); }

void TFormBasSet::Btn_ProxyClick() {
    QString caption = Btn_Proxy->text();
    // A caption ending in ">>" means folded, so this click unfolds. Folding from 523 high gives
    // 373, Panel1 goes from 480 to 330, and the buttons go from y 493 to 343.
    const bool expand = caption.endsWith(QStringLiteral(">>"));
    const int step = expand ? ProxyPartHeight : -ProxyPartHeight;
    setFixedHeight(height() + step);
    Panel1->resize(Panel1->width(), Panel1->height() + step);
    for (QPushButton* button : {Btn_Proxy, Btn_OK, Btn_Cancel}) button->move(button->x(), button->y() + step);
    // Folded, the proxy part is hidden, not only cut off: a hidden control
    // leaves the focus chain, so no key reaches a setting the user cannot
    // see. The controls keep their values, and OK writes them as ever.
    for (QWidget* control : Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control->y() >= Bevel1->y()) control->setVisible(expand);
    // Whatever the caption, its last two characters are cut and the opposite arrows are put on.
    caption.chop(qMin<qsizetype>(2, caption.size()));
    Btn_Proxy->setText(caption + (expand ? QStringLiteral("<<") : QStringLiteral(">>")));
}

void TFormBasSet::RadioButton1Click() {
    // The Internet preset comes from the Default section and is not editable.
    SetStoredText(Edit_HostAdress, iniFile_->ReadString("Default", "Internet"));
    SetStoredText(Edit_Port, iniFile_->ReadString("Default", "Interport"));
    SetHostPortEnabled(false);
}

void TFormBasSet::RadioButton2Click() {
    SetStoredText(Edit_HostAdress, iniFile_->ReadString("Default", "LAN"));
    SetStoredText(Edit_Port, iniFile_->ReadString("Default", "LANport"));
    SetHostPortEnabled(false);
}

void TFormBasSet::RadioButton3Click() {
    // Custom brings back the stored host and port and lets the user edit them.
    SetStoredText(Edit_HostAdress, iniFile_->ReadString("Options", "Host"));
    SetStoredText(Edit_Port, iniFile_->ReadString("Options", "Port"));
    SetHostPortEnabled(true);
}

void TFormBasSet::CheckSenderClick() {
    if (CheckSender->isChecked()) {
        // Checked copies the upper-cased user name and locks the sender; unchecked unlocks it and
        // keeps the text it has.
        Edit_FileSender->setText(Text(Edit_UID).toUpper());
        Edit_FileSender->setEnabled(false);
    } else {
        Edit_FileSender->setEnabled(true);
    }
}

// The sender follows the FTP user name, whichever user edit was typed in.
void TFormBasSet::Edit_UIDKeyUp() {
    if (CheckSender->isChecked()) Edit_FileSender->setText(Text(Edit_UID).toUpper());
}

// Any type other than No Proxy enables the proxy settings.
void TFormBasSet::ComboBoxProxyChange() { SetProxyControlsEnabled(ComboBoxProxy->currentIndex() != 0); }

void TFormBasSet::SelectFolder(QLineEdit* edit) {
    QString folder = edit->text();
    // The chooser starts at the current folder, and the edit changes only when a folder was
    // chosen.
    if (SelectDirectory(this, folder)) edit->setText(folder);
}

void TFormBasSet::SetHostPortEnabled(bool enabled) {
    Edit_HostAdress->setEnabled(enabled);
    Edit_Port->setEnabled(enabled);
}

void TFormBasSet::SetProxyControlsEnabled(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{CheckRequired, Edit_ProxyHost, Edit_ProxyPort,
                                                            Edit_ProxyUID, Edit_ProxyPWD})
        control->setEnabled(enabled);
}

// What OK writes as the load left it. The preset a net type shows at load
// in place of the stored host and port is the choice OK confirms (the
// client connects to Options Host and Port): those two count as changed.
void TFormBasSet::SnapshotLoad() {
    // With no file object, because FormCreate failed before making it, there is no snapshot.
    if (!iniFile_) return;
    kept_.Snapshot([this] { WriteValues(); });
    if (RadioButton1->isChecked() || RadioButton2->isChecked()) {
        kept_.Forget("Options", "Host");
        kept_.Forget("Options", "Port");
    }
}

void TFormBasSet::WriteValues() {
    TIniFile& ini = *iniFile_;
    auto write = [&](const char* section, const char* key, const std::string& value) {
        kept_.Write(ini, section, key, value);
    };
    write("Options", "Host", Bytes(Edit_HostAdress));
    write("Options", "Port", Bytes(Edit_Port));
    write("Options", "UserID", Bytes(Edit_UID));
    write("Options", "Password", PasswordToWrite(Edit_PWD, storedPassword_));
    write("Options", "LocalInPath", Bytes(Edit_LocalInPath));
    write("Options", "LocalOutPath", Bytes(Edit_LocalOutPath));
    write("Options", "LocalBackupPath", Bytes(Edit_LocalBackupPath));
    write("Options", "LocalErrPath", Bytes(Edit_LocalErrorPath));
    // With no net type chosen the stored one stays.
    if (RadioButton1->isChecked()) write("Options", "NetType", "Internet");
    else if (RadioButton2->isChecked()) write("Options", "NetType", "LAN");
    else if (RadioButton3->isChecked()) write("Options", "NetType", "Custom");
    write("Options", "FileSender", Bytes(Edit_FileSender));
    // Written as the list index, the same number FillProxy reads back.
    write("Proxy", "ProxyType", std::to_string(ComboBoxProxy->currentIndex()));
    write("Proxy", "Authentication", CheckRequired->isChecked() ? "1" : "0");
    write("Proxy", "Host", Bytes(Edit_ProxyHost));
    write("Proxy", "Port", Bytes(Edit_ProxyPort));
    write("Proxy", "UserID", Bytes(Edit_ProxyUID));
    write("Proxy", "Password", PasswordToWrite(Edit_ProxyPWD, storedProxyPassword_));
}

// A value the user left alone keeps its bytes (KeptValues).
void TFormBasSet::Btn_OKClick() {
    // WriteValues must run before accept: accepting finishes the dialog, and FormClose then drops
    // the file object.
    WriteValues();
    accept();
}

} // namespace mv
