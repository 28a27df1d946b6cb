#pragma once
// "Expert Preferences": the extra send and receive folder groups 1 to 9,
// the programs run before sending and after receiving with their
// parameters and exclusive flags, the automatic upgrade and the message
// boxes. A group is shown when the user picks its number and written when
// its "Save" is pressed (it stays written whatever closes the dialog); OK
// writes the rest. Both leave a value the user did not change as the file
// has it. Made for one opening: construct, exec(), destroy.

#include "client/ui/dialogs/dialog_controls.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QPushButton;
class QWidget;

namespace mv {

class Client;
class TIniFile;

class TFormExpSet : public QDialog {
public:
    TFormExpSet(Client& client, QWidget* parent = nullptr);
    ~TFormExpSet() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void FormShow();
    void FormClose();
    void Btn_OKClick();
    void CheckRunBeforeClick();
    void CheckRunAfterClick();
    void ComboBox_ExINChange();
    void ComboBox_ExOUTChange();
    void Btn_SaveSendClick();
    void Btn_SaveReceiveClick();
    void WriteValues();
    void WriteSendGroup();
    void WriteReceiveGroup();
    void SelectProgram(QLineEdit* edit);
    void SelectFolder(QLineEdit* edit);

    Client& client_;
    std::unique_ptr<TIniFile> iniFile_;
    KeptValues kept_;

    QComboBox* ComboBox_ExIN = nullptr;
    QPushButton* Btn_SaveSend = nullptr;
    QLineEdit* Edit_RemoteExInPath = nullptr;
    QLineEdit* Edit_LocalExOutPath = nullptr;
    QPushButton* Btn_SelectFolder1 = nullptr;
    QComboBox* ComboBox_ExOUT = nullptr;
    QPushButton* Btn_SaveReceive = nullptr;
    QLineEdit* Edit_RemoteExOutPath = nullptr;
    QLineEdit* Edit_LocalExInPath = nullptr;
    QPushButton* Btn_SelectFolder2 = nullptr;
    QCheckBox* CheckAutoUpgrade = nullptr;
    QCheckBox* CheckMessage = nullptr;
    QCheckBox* CheckRunBefore = nullptr;
    QLineEdit* Edit_Prg_RunBefore = nullptr;
    QPushButton* Btn_SelectDir1 = nullptr;
    QLineEdit* Edit_Par_RunBefore = nullptr;
    QCheckBox* CheckExc1 = nullptr;
    QCheckBox* CheckRunAfter = nullptr;
    QLineEdit* Edit_Prg_RunAfter = nullptr;
    QPushButton* Btn_SelectDir2 = nullptr;
    QLineEdit* Edit_Par_RunAfter = nullptr;
    QCheckBox* CheckExc2 = nullptr;
    QPushButton* Btn_OK = nullptr;
    QPushButton* Btn_Cancel = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
};

} // namespace mv
