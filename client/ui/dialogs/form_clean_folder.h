#pragma once
// "Clean Folder and LOG File": empties the backup, error and inbox folders
// and deletes the old log files of the client, the tray companion and the
// watchdog, each part chosen by a check box. It writes nothing to the
// settings file. Made for one opening: construct, exec(), destroy.

#include <QDialog>
#include <memory>
#include <string>

class QCheckBox;
class QPushButton;
class QWidget;

namespace mv {

class Client;
class TIniFile;

class TFormCleanFolder : public QDialog {
public:
    TFormCleanFolder(Client& client, QWidget* parent = nullptr);
    ~TFormCleanFolder() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void FitTitle();
    void FormCreate();
    void FormShow();
    void FormClose();
    void Btn_CleanClick();
    void CleanRun();
    void EmptyConfiguredFolder(const std::string& key);

    Client& client_;
    std::unique_ptr<TIniFile> iniFile_;
    // The controls at their places; centred when the title widens the dialog.
    QWidget* content_ = nullptr;

    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QPushButton* Btn_Clean = nullptr;
    QPushButton* Btn_Exit = nullptr;
};

} // namespace mv
