#pragma once
// "Advance Preferences": the remote folders, the CNC102 special folders,
// how logs are cut, transfer type, passive mode, the firewall switch, the
// automatic mode with its interval and halves, the watchdog's two time
// limits, and the watchdog service itself. Opening corrects the three time
// values and writes the corrections at once; leaving a time field raises it
// with a message; OK raises the two time-outs silently and writes every
// value, where one the user left alone keeps its bytes.
// The service box installs or removes the service the moment it changes.
// Made for one opening: construct, exec(), destroy.

#include "client/ui/dialogs/dialog_controls.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace mv {

class Client;
class TIniFile;

// How the service box reaches the system: whether there is a service
// manager to install into (asked once per run), and how the service
// program is started. Tests put stand-ins here.
struct ServiceControl {
    std::function<bool()> HasServiceManager;
    std::function<void(const std::string& commandLine)> StartProgram;
    static ServiceControl System();
};

class TFormAdvSet : public QDialog {
public:
    TFormAdvSet(Client& client, QWidget* parent = nullptr, ServiceControl service = ServiceControl::System());
    ~TFormAdvSet() override;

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
    void Btn_SelectDir1Click();
    void CheckCNC102Click();
    void CheckAllowClick();
    void CheckServiceClick();
    void Edit_TimeIntervalExit();
    void Edit_LogTimeOutExit();
    void Edit_MVTimeOutExit();
    int RaisedTimeOut(QLineEdit* edit, int least, const char* messageKey);

    void LoadTimeValues();
    void Message(const char* key, const std::string& tail = {});

    Client& client_;
    ServiceControl service_;
    std::unique_ptr<TIniFile> iniFile_;
    KeptValues kept_;

    QLineEdit* Edit_RemoteInPath = nullptr;
    QLineEdit* Edit_RemoteOutPath = nullptr;
    QLineEdit* Edit_RemoteExPath = nullptr;
    QCheckBox* CheckCNC102 = nullptr;
    QLineEdit* Edit_LocalExPath = nullptr;
    QPushButton* Btn_SelectDir1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QCheckBox* CheckFirewall = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QCheckBox* CheckPassive = nullptr;
    QCheckBox* CheckAllow = nullptr;
    QLineEdit* Edit_TimeInterval = nullptr;
    QCheckBox* CheckReceive = nullptr;
    QCheckBox* CheckSend = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* Edit_LogTimeOut = nullptr;
    QLineEdit* Edit_MVTimeOut = nullptr;
    QCheckBox* CheckService = nullptr;
    QPushButton* Btn_OK = nullptr;
    QPushButton* Btn_Cancel = nullptr;
};

} // namespace mv
