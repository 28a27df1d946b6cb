// Every settings dialog, and each of the Expert dialog's group Save buttons,
// leaves a value the user did not change as the file has it: one longer
// than a read gives, one holding a CR written by hand, one in another code
// page. OK without touching anything leaves the file byte for byte.
#include "client/ui/dialogs/form_adv_set.h"
#include "client/ui/dialogs/form_bas_set.h"
#include "client/ui/dialogs/form_exp_set.h"

#include "dialog_fixture.h"

#include <QCheckBox>
#include <QComboBox>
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
Action PickGroupAndSave(const char* combo, int n, const char* save) {
    return [=](QDialog& d) {
        auto* box = d.findChild<QComboBox*>(combo);
        ASSERT_NE(box, nullptr) << combo;
        box->setFocus();
        while (box->currentIndex() + 1 < n) QTest::keyClick(box, Qt::Key_Down);
        Click(d, save);
    };
}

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
    return {
        {"Basic", [](Client& c) { return std::make_unique<TFormBasSet>(c); }, bas, {}},
        {"Advanced",
         [](Client& c) {
             return std::make_unique<TFormAdvSet>(c, nullptr,
                                                  ServiceControl{[] { return false; }, [](const std::string&) {}});
         },
         adv,
         {}},
        {"Expert", [](Client& c) { return std::make_unique<TFormExpSet>(c); }, exp, {}},
        {"ExpertGroupSaves",
         [](Client& c) { return std::make_unique<TFormExpSet>(c); },
         exp,
         {PickGroupAndSave("ComboBox_ExIN", 3, "Btn_SaveSend"),
          PickGroupAndSave("ComboBox_ExOUT", 5, "Btn_SaveReceive")}},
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
