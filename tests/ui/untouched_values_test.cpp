// Every settings dialog, and each of the Expert dialog's group Save buttons,
// leaves a value the user did not change as the file has it: one longer
// than a read gives, one holding a CR written by hand, one in another code
// page, and one the dialog shows in its own form (a flag "true" shown
// unticked, "bin" shown as BIN, a padded number shown without its padding).
// OK without touching anything leaves the file byte for byte, and so does a
// control the user changed and then set back.
#include "client/ui/dialogs/form_adv_set.h"
#include "client/ui/dialogs/form_bas_set.h"
#include "client/ui/dialogs/form_exp_set.h"

#include "dialog_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <iterator>

namespace mv::test {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kLong = "edi/" + std::string(3000, 'x') + "/tail";  // past the 2,047 bytes of a read
const std::string kLoneCr = "a\rb";                                    // a CR written by hand
const std::string kGbk = "/data/\xC4\xE3\xBA\xC3";                      // not UTF-8

using Action = std::function<void(QDialog&)>;

struct Case {
    const char* name;
    std::function<std::unique_ptr<QDialog>(Client&)> open;
    std::string settings;
    std::vector<Action> actions;  // after these, OK
};

void Click(QDialog& d, const char* name) {
    QPushButton* button = d.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
}

// The user steps the closed combo box to group n with the arrow keys.
Action PickGroup(const char* combo, int n) {
    return [=](QDialog& d) {
        auto* box = d.findChild<QComboBox*>(combo);
        ASSERT_NE(box, nullptr) << combo;
        box->setFocus();
        while (box->currentIndex() + 1 < n) QTest::keyClick(box, Qt::Key_Down);
        while (box->currentIndex() + 1 > n) QTest::keyClick(box, Qt::Key_Up);
    };
}

Action PickGroupAndSave(const char* combo, int n, const char* save) {
    return [=](QDialog& d) {
        PickGroup(combo, n)(d);
        Click(d, save);
    };
}

Action Press(const char* name) {
    return [=](QDialog& d) { Click(d, name); };
}

// The user clicks a check box or a radio button.
Action Toggle(const char* name) {
    return [=](QDialog& d) {
        auto* button = d.findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    };
}

// The user types the text over the edit's whole text.
Action Retype(const char* name, const char* text) {
    return [=](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
}

std::unique_ptr<QDialog> OpenBasic(Client& c) { return std::make_unique<TFormBasSet>(c); }
std::unique_ptr<QDialog> OpenAdvanced(Client& c) {
    return std::make_unique<TFormAdvSet>(c, nullptr, ServiceControl{[] { return false; }, [](const std::string&) {}});
}
std::unique_ptr<QDialog> OpenExpert(Client& c) { return std::make_unique<TFormExpSet>(c); }

std::vector<Case> Cases() {
    const std::string bas =
        "[Options]\r\nNetType=Custom\r\nHost=own.host\r\nPort=990\r\nUserID=ed" + kLoneCr +
        "\r\nPassword=\r\nLocalInPath=" + kGbk + "/in\r\nLocalOutPath=" + kLong + "\r\nLocalBackupPath=" + kGbk +
        kLoneCr + "\r\nLocalErrPath=/data/err\r\nFileSender=ABC" + kLoneCr +
        "\r\n[Proxy]\r\nProxyType=3\r\nAuthentication=1\r\nHost=" + kLong + "\r\nPort=1080\r\nUserID=\xBA\xC3" +
        "\r\nPassword=\r\n";
    const std::string adv =
        "[Options]\r\nRemoteInPath=" + kLoneCr + "\r\nRemoteOutPath=" + kGbk + "\r\nRemoteExPath=" + kLong +
        "\r\nLocalExPath=" + kGbk + kLoneCr + "\r\nTimeInterval=10\r\nCNC102=1\r\nTransferType=ASCII\r\n"
        "WinXPFirewall=0\r\nPassive=1\r\nAllowStartAuto=1\r\nAllowReceive=1\r\nAllowSend=0\r\n"
        "[System]\r\nLogStep=Day\r\n[MVTray]\r\nLogTimeOut=30\r\nMVTimeOut=120\r\n[Corvane]\r\nEnableCorvane=0\r\n";
    const std::string exp =
        "[Options]\r\nProgramRunBefore=" + kGbk + "/run\r\nParameterRunBefore=" + kLong +
        "\r\nProgramRunAfter=/bin/after" + kLoneCr + "\r\nParameterRunAfter=" + kLoneCr +
        "\r\nRunBefore=1\r\nRunAfter=0\r\nExclusiveRunBefore=1\r\nExclusiveRunAfter=0\r\n"
        "RemoteInPath3=" + kLoneCr + "\r\nLocalOutPath3=" + kLong + "\r\nRemoteOutPath5=" + kGbk +
        "\r\nLocalInPath5=" + kGbk + kLoneCr + "\r\n[System]\r\nAutoUpgrade=0\r\nMessage=1\r\n";
    // Values the dialogs show in a form of their own. Every key an OK
    // writes is there: a missing one is written.
    const std::string basLan =
        "[Options]\r\nNetType=lan\r\nHost=10.0.0.5\r\nPort=021\r\nUserID=abc\r\nPassword=\r\n"
        "LocalInPath=/d/in\r\nLocalOutPath=/d/out\r\nLocalBackupPath=/d/bak\r\nLocalErrPath=/d/err\r\n"
        "FileSender=abc\r\n[Proxy]\r\nProxyType=03\r\nAuthentication=yes\r\nHost=socks.lan\r\nPort=01080\r\n"
        "UserID=px\r\nPassword=\r\n[Default]\r\nLAN=10.0.0.5\r\nLANport=021\r\n";
    const std::string basInternet =
        "[Options]\r\nNetType=INTERNET\r\nHost=edi.example.net\r\nPort=2121\r\nUserID=Ed\r\nPassword=\r\n"
        "LocalInPath=\r\nLocalOutPath=\r\nLocalBackupPath=\r\nLocalErrPath=\r\nFileSender=eD\r\n"
        "[Proxy]\r\nProxyType=7\r\nAuthentication=true\r\nHost=\r\nPort= 0\r\nUserID=\r\nPassword=\r\n"
        "[Default]\r\nInternet=edi.example.net\r\nInterport=2121\r\n";
    const std::string basCustom =
        "[Options]\r\nNetType=custom\r\nHost=own.host\r\nPort=0990\r\nUserID=\r\nPassword=\r\n"
        "LocalInPath=\r\nLocalOutPath=\r\nLocalBackupPath=\r\nLocalErrPath=\r\nFileSender=\r\n"
        "[Proxy]\r\nProxyType=0x2\r\nAuthentication=on\r\nHost=socks\r\nPort=1080\r\nUserID=\r\nPassword=\r\n";
    // Empty remote folders show empty and would be written as "in", "out"
    // and "cuscar/ex"; an empty one stops that pair's transfers, so it stays.
    const std::string advForms =
        "[Options]\r\nRemoteInPath=\r\nRemoteOutPath=\r\nRemoteExPath=\r\nLocalExPath=/d/ex\r\n"
        "TimeInterval=05\r\nCNC102=true\r\nTransferType=bin\r\nWinXPFirewall=yes\r\nPassive=01\r\n"
        "AllowStartAuto=1\r\nAllowReceive=x\r\nAllowSend=false\r\n[System]\r\nLogStep=DAY\r\n"
        "[MVTray]\r\nLogTimeOut=030\r\nMVTimeOut= 120\r\n[Corvane]\r\nEnableCorvane=on\r\n";
    const std::string advAscii =
        "[Options]\r\nRemoteInPath=in\r\nRemoteOutPath=out\r\nRemoteExPath=ex\r\nLocalExPath=\r\n"
        "TimeInterval=\t7\r\nCNC102=0\r\nTransferType=ascii\r\nWinXPFirewall=0\r\nPassive=1\r\n"
        "AllowStartAuto=yes\r\nAllowReceive=1\r\nAllowSend=1\r\n[System]\r\nLogStep=day\r\n"
        "[MVTray]\r\nLogTimeOut=+21\r\nMVTimeOut=00042\r\n[Corvane]\r\nEnableCorvane=\r\n";
    const std::string expForms =
        "[Options]\r\nProgramRunBefore=/bin/before\r\nParameterRunBefore=\r\nProgramRunAfter=\r\n"
        "ParameterRunAfter=-v\r\nRunBefore=true\r\nRunAfter=TRUE\r\nExclusiveRunBefore=01\r\n"
        "ExclusiveRunAfter=-1\r\nRemoteInPath2=in2\r\nLocalOutPath2=/d/out2\r\n"
        "[System]\r\nAutoUpgrade=yes\r\nMessage=on\r\n";
    return {
        {"Basic", OpenBasic, bas, {}},
        {"Advanced", OpenAdvanced, adv, {}},
        {"Expert", OpenExpert, exp, {}},
        {"ExpertGroupSaves",
         OpenExpert,
         exp,
         {PickGroupAndSave("ComboBox_ExIN", 3, "Btn_SaveSend"),
          PickGroupAndSave("ComboBox_ExOUT", 5, "Btn_SaveReceive")}},
        {"BasicLanPreset", OpenBasic, basLan, {}},
        {"BasicInternetPreset", OpenBasic, basInternet, {}},
        {"BasicCustom", OpenBasic, basCustom, {}},
        {"AdvancedForms", OpenAdvanced, advForms, {}},
        {"AdvancedAscii", OpenAdvanced, advAscii, {}},
        {"ExpertForms", OpenExpert, expForms, {}},
        // Changed and set back: the control shows what it showed after the load.
        {"BasicSetBack",
         OpenBasic,
         basCustom,
         {Toggle("RadioButton1"), Toggle("RadioButton3"), Toggle("CheckRequired"), Toggle("CheckRequired")}},
        {"AdvancedSetBack",
         OpenAdvanced,
         advForms,
         {Toggle("RadioButton3"), Toggle("RadioButton4"), Toggle("CheckPassive"), Toggle("CheckPassive"),
          Retype("Edit_TimeInterval", "5"), Retype("Edit_LogTimeOut", "30")}},
        {"ExpertSetBack",
         OpenExpert,
         expForms,
         {Toggle("CheckAutoUpgrade"), Toggle("CheckAutoUpgrade"), Toggle("CheckRunBefore"),
          Toggle("CheckRunBefore")}},
        // A group shown again is compared with what it shows then, and a
        // value saved is what the next Save compares with.
        {"ExpertGroupSavedAndSetBack",
         OpenExpert,
         expForms,
         {PickGroup("ComboBox_ExIN", 2), PickGroup("ComboBox_ExIN", 4), PickGroup("ComboBox_ExIN", 2),
          Retype("Edit_RemoteExInPath", "changed"), Press("Btn_SaveSend"), Retype("Edit_RemoteExInPath", "in2"),
          Press("Btn_SaveSend")}},
    };
}

class UntouchedValues : public DialogTest {};

TEST_F(UntouchedValues, OkAndSaveLeaveTheFileByteForByte) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Settings(c.settings);
        boxes.clear();
        auto d = c.open(*client);
        Show(*d);
        for (const Action& action : c.actions) action(*d);
        Click(*d, "Btn_OK");
        EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(ReadAll(Ini()), c.settings);
    }
}

// A value changed in the dialog is written, and only that one.
TEST_F(UntouchedValues, AChangedValueIsTheOnlyOneWritten) {
    const Case expert = Cases()[2];
    Settings(expert.settings);
    auto d = expert.open(*client);
    Show(*d);
    d->findChild<QCheckBox*>("CheckRunAfter")->click();
    Click(*d, "Btn_OK");
    std::string expected = expert.settings;
    const std::string from = "RunAfter=0\r\n";
    expected.replace(expected.find("\r\n" + from) + 2, from.size(), "RunAfter=1\r\n");
    EXPECT_EQ(ReadAll(Ini()), expected);
}

} // namespace
} // namespace mv::test
