/*
 * Offers seven check boxes, for emptying the backup, error and inbox folders and for deleting old
 * files of four kinds of log, and runs the checked ones when Clean is pressed. The constructor
 * builds the controls, widens the dialog to its title and opens Marvolt.ini in the program's
 * folder, and the file object is dropped when the dialog finishes. A run reads the folder paths
 * from the Options section at that moment. It also gives DeleteOldLogs the names CurrentLogs
 * returns for today's local date.
 */
#include "client/ui/dialogs/form_clean_folder.h"

#include "client/client.h"
#include "client/ui/handler_guard.h"
#include "client/ui/language_texts.h"
#include "platform/ini_file.h"
#include "client/ui/dialogs/dialog_controls.h"
#include "client/folder_cleaning.h"

#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <ctime>

namespace mv {

namespace {
// The size of the controls; the dialog can grow wider than kWidth to fit its title, but never
// narrower.
constexpr int kWidth = 239;
constexpr int kHeight = 286;
} // namespace

TFormCleanFolder::TFormCleanFolder(Client& client, QWidget* parent) : QDialog(parent), client_(client) {
    SetUpDialog(this, "FormCleanFolder", QStringLiteral("Clean Folder and LOG File"), kWidth, kHeight);
    BuildControls();
    FitTitle();
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
    GuardHandler([this] { FormCreate(); });
}

TFormCleanFolder::~TFormCleanFolder() = default;

void TFormCleanFolder::BuildControls() {
    // All controls sit in content_, so FitTitle can centre them as one block.
    content_ = new QWidget(this);
    content_->setGeometry(0, 0, kWidth, kHeight);
    QWidget* panel = Place<QWidget>(content_, "Panel1", 0, 0, 239, 241);
    const std::pair<QCheckBox**, const char*> boxes[] = {
        {&CheckBox1, "Clean Backup Folder"},     {&CheckBox2, "Clean Error Folder"},
        {&CheckBox3, "Clean Inbox Folder"},      {&CheckBox4, "Clean System Log File"},
        {&CheckBox5, "Clean Transfer Log File"}, {&CheckBox6, "Clean MVTray Log File"},
        {&CheckBox7, "Clean Corvane Log File"},
    };
    int top = 16;
    int number = 1;
    for (const auto& [field, caption] : boxes) {
        const std::string name = "CheckBox" + std::to_string(number++);
        *field = Place<QCheckBox>(panel, name.c_str(), 24, top, 180, 17);
        (*field)->setText(QString::fromLatin1(caption));
        // The boxes sit 32 apart from y 16, so the seventh is at 208, inside the 241-high panel.
        top += 32;
    }
    Btn_Clean = Place<QPushButton>(content_, "Btn_Clean", 48, 253, 60, 23);
    Btn_Clean->setText(QStringLiteral("&Clean"));
    Btn_Exit = Place<QPushButton>(content_, "Btn_Exit", 136, 253, 60, 23);
    Btn_Exit->setText(QStringLiteral("&Exit"));
    MakeCancelButton(this, Btn_Exit);
    // Tab goes from the last box to Exit and then to Clean.
    QWidget::setTabOrder(CheckBox7, Btn_Exit);
    QWidget::setTabOrder(Btn_Exit, Btn_Clean);
    OnButtonClick(Btn_Clean, [this] { Btn_CleanClick(); });
}

// The controls are narrower than the title: under a window manager the
// title would be cut ("Clean Fol... LOG File"). The dialog is widened to
// the title, also after the language file gave it another caption, and the
// controls stay as they are in its middle.
void TFormCleanFolder::FitTitle() {
    // A title change can arrive before BuildControls has made content_, so fitting waits for it.
    if (!content_) return;
    const int width = std::max(kWidth, TitleBarWidth(*this));
    setFixedSize(width, kHeight);
    // For a title needing 300 pixels the dialog becomes 300 by 286 and the controls move right by
    // (300 - 239) / 2 = 30.
    content_->move((width - kWidth) / 2, 0);
}

void TFormCleanFolder::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange) FitTitle();
}

void TFormCleanFolder::FormCreate() {
    iniFile_ = std::make_unique<TIniFile>(client_.ExeFolder() + "Marvolt.ini");
}

void TFormCleanFolder::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) GuardHandler([this] { FormShow(); });
}

void TFormCleanFolder::FormShow() { ApplyLanguageToForm(this, LanguageFilePath(client_)); }

void TFormCleanFolder::FormClose() { iniFile_.reset(); }

// The buttons are off while the run lasts and on again after it, also when
// it stopped on an error, so the dialog can always be closed.
void TFormCleanFolder::Btn_CleanClick() {
    Btn_Clean->setEnabled(false);
    Btn_Exit->setEnabled(false);
    // The destructor turns both buttons back on, also when CleanRun stops on an error.
    struct EnableAgain {
        QPushButton* clean;
        QPushButton* exit;
        ~EnableAgain() {
            clean->setEnabled(true);
            exit->setEnabled(true);
        }
    } enableAgain{Btn_Clean, Btn_Exit};
    CleanRun();
}

void TFormCleanFolder::EmptyConfiguredFolder(const std::string& key) {
    const std::string folder = iniFile_->ReadString("Options", key);
    // A key with no folder set is skipped.
    if (!folder.empty()) EmptyDirectory(folder, true);
}

void TFormCleanFolder::CleanRun() {
    // The local date is taken once, so all four log kinds use the same day.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    ::localtime_r(&now, &today);
    const CurrentLogNames current = CurrentLogs(today);

    if (CheckBox1->isChecked()) EmptyConfiguredFolder("LocalBackupPath");
    if (CheckBox2->isChecked()) EmptyConfiguredFolder("LocalErrPath");
    if (CheckBox3->isChecked()) {
        EmptyConfiguredFolder("LocalInPath");
        // Besides LocalInPath, the keys LocalInPath1 to LocalInPath9 are emptied too, each only if
        // set.
        for (int n = 1; n <= 9; ++n) EmptyConfiguredFolder("LocalInPath" + std::to_string(n));
    }
    // The logs lie in the LOG folder under the program's folder, and each kind is picked by its
    // name prefix.
    const std::string logFolder = client_.ExeFolder() + "LOG/";
    if (CheckBox4->isChecked()) DeleteOldLogs(logFolder, "MVSYS", current.System);
    if (CheckBox5->isChecked()) DeleteOldLogs(logFolder, "MVTSF", current.Transfer);
    if (CheckBox6->isChecked()) DeleteOldLogs(logFolder, "MVTRAY", current.Tray);
    if (CheckBox7->isChecked()) DeleteOldLogs(logFolder, "MVSRV", current.Service);
}

} // namespace mv
