#pragma once
// "Basic Preferences": the connection to the centre's server (net type,
// host, port, user, password), the four local work folders, the file
// sender and the SOCKS proxy. Filled from the settings file when made,
// written back on OK, where a value the user left alone keeps its bytes;
// Cancel, Enter and Esc close without writing.
// Made for one opening: construct, exec(), destroy.

#include "client/ui/dialogs/dialog_controls.h"

#include <QDialog>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace mv {

class Client;
class TIniFile;

class TFormBasSet : public QDialog {
public:
    TFormBasSet(Client& client, QWidget* parent = nullptr);
    ~TFormBasSet() override;

    // How far the proxy part folds away.
    static constexpr int ProxyPartHeight = 150;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void FormShow();
    void FormClose();
    void Btn_OKClick();
    void SnapshotLoad();
    void WriteValues();
    void Btn_ProxyClick();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void CheckSenderClick();
    void Edit_UIDKeyUp();
    void ComboBoxProxyChange();
    void SelectFolder(QLineEdit* edit);

    void FillNetType();
    void FillProxy();
    std::string FillPassword(QLineEdit* edit, const char* section);
    std::string PasswordToWrite(const QLineEdit* edit, const std::string& stored) const;
    void SetHostPortEnabled(bool enabled);
    void SetProxyControlsEnabled(bool enabled);

    Client& client_;
    std::unique_ptr<TIniFile> iniFile_;
    KeptValues kept_;
    // The passwords as the file holds them, enciphered.
    std::string storedPassword_;
    std::string storedProxyPassword_;

    QWidget* Panel1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QLineEdit* Edit_HostAdress = nullptr;
    QLineEdit* Edit_Port = nullptr;
    QLineEdit* Edit_UID = nullptr;
    QLineEdit* Edit_PWD = nullptr;
    QLineEdit* Edit_LocalInPath = nullptr;
    QLineEdit* Edit_LocalOutPath = nullptr;
    QLineEdit* Edit_LocalBackupPath = nullptr;
    QLineEdit* Edit_LocalErrorPath = nullptr;
    QPushButton* Btn_SelectDir1 = nullptr;
    QPushButton* Btn_SelectDir2 = nullptr;
    QPushButton* Btn_SelectDir3 = nullptr;
    QPushButton* Btn_SelectDir4 = nullptr;
    QCheckBox* CheckSender = nullptr;
    QLineEdit* Edit_FileSender = nullptr;
    QComboBox* ComboBoxProxy = nullptr;
    QCheckBox* CheckRequired = nullptr;
    QLineEdit* Edit_ProxyHost = nullptr;
    QLineEdit* Edit_ProxyPort = nullptr;
    QLineEdit* Edit_ProxyUID = nullptr;
    QLineEdit* Edit_ProxyPWD = nullptr;
    QPushButton* Btn_Proxy = nullptr;
    QPushButton* Btn_OK = nullptr;
    QPushButton* Btn_Cancel = nullptr;
};

} // namespace mv
