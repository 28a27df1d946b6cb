// The advanced preferences dialog: load corrections written at once, the
// field checks on leaving a time edit, OK's silent raising, and the
// service box over a stand-in for the system's service manager.
#include "client/ui/dialogs/form_adv_set.h"

#include "dialog_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace mv::test {
namespace {

// Message texts the dialog reads as f03 to f07. f06 and f07 are quoted so their trailing blank is
// kept, and the tests expect the number and " !" appended to them.
const char* kMessages =
    "[Messages]\r\nf03=No service here!\r\nf04=Service installed.\r\nf05=At least 1 minute!\r\n"
    "f06=\"Log time-out raised to \"\r\nf07=\"Monitor time-out raised to \"\r\n";

class AdvSetTest : public DialogTest {
protected:
    // Each dialog gets its own service control: the first function answers whether a service
    // manager exists, and the second records each command line the dialog passes instead of
    // running it.
    std::unique_ptr<TFormAdvSet> Open(bool hasServiceManager = false) {
        ServiceControl service{[hasServiceManager] { return hasServiceManager; },
                               [this](const std::string& commandLine) { started.push_back(commandLine); }};
        auto dialog = std::make_unique<TFormAdvSet>(*client, nullptr, service);
        Show(*dialog);
        return dialog;
    }
    static QLineEdit* Edit(QWidget& d, const char* name) { return Find<QLineEdit>(d, name); }
    // A real mouse click also moves the focus, which is what sets off the field checks on leaving
    // an edit.
    static void Click(QWidget& d, const char* name) {
        QTest::mouseClick(Find<QWidget>(d, name), Qt::LeftButton, {}, QPoint(5, 5));
    }
    // Types into the edit as a user does: click into it, select all, type.
    static void TypeInto(QWidget& d, const char* name, const char* text) {
        QLineEdit* edit = Edit(d, name);
        QTest::mouseClick(edit, Qt::LeftButton);
        // Selecting all makes the typed text replace the old value instead of being inserted at
        // the click position.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // Command lines handed to the service control, in order; a test clears it before opening a
    // dialog again.
    std::vector<std::string> started;
};

TEST_F(AdvSetTest, LoadCorrectionsAreWrittenAtOnceAndStayOnCancel) {
    // A null field leaves that key out of the file; expected holds the interval, log time-out and
    // monitor time-out, in that order.
    struct Case {
        const char* interval;
        const char* logTimeOut;
        const char* mvTimeOut;
        const char* expected[3];
    };
    // The expected values follow three rules. A missing or zero interval becomes 10. A log
    // time-out below twice the interval becomes three times it: {20,30,120} gives 60, since 30 <
    // 40. A monitor time-out below twice the log time-out becomes four times it: {5,10,19} gives
    // 40, since 19 < 20.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {"10", "30", "120"}},
        {"20", "30", "120", {"20", "60", "120"}},
        {"0", "30", "120", {"10", "30", "120"}},
        {"10", "15", "20", {"10", "30", "120"}},
        {"5", "10", "19", {"5", "10", "40"}},
        // Products beyond 32 bits are held at the limit, so they read back.
        {"1000000000", "30", "120", {"1000000000", "2147483647", "2147483647"}},
        {"2000000000", "30", "120", {"2000000000", "2147483647", "2147483647"}},
        {"10", "1500000000", "120", {"10", "1500000000", "2147483647"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval ? c.interval : "(none)");
        // Settings overwrites the whole file, so no case sees keys left over from the one before.
        Settings("[Options]\r\nRemoteInPath=in\r\n");
        if (c.interval) Write("Options", "TimeInterval", c.interval);
        if (c.logTimeOut) Write("MVTray", "LogTimeOut", c.logTimeOut);
        if (c.mvTimeOut) Write("MVTray", "MVTimeOut", c.mvTimeOut);
        auto d = Open();
        EXPECT_EQ(Edit(*d, "Edit_TimeInterval")->text().toStdString(), c.expected[0]);
        EXPECT_EQ(Edit(*d, "Edit_LogTimeOut")->text().toStdString(), c.expected[1]);
        EXPECT_EQ(Edit(*d, "Edit_MVTimeOut")->text().toStdString(), c.expected[2]);
        // Cancel must not undo corrections that were already written while the dialog loaded.
        Click(*d, "Btn_Cancel");
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(Read("Options", "TimeInterval"), c.expected[0]);
        EXPECT_EQ(Read("MVTray", "LogTimeOut"), c.expected[1]);
        EXPECT_EQ(Read("MVTray", "MVTimeOut"), c.expected[2]);
        EXPECT_FALSE(Has("Options", "RemoteOutPath"));  // nothing else is written
        EXPECT_TRUE(boxes.empty());
    }
}

// The checks run when the focus leaves an edit. The log time-out is raised to twice the interval
// (15 with interval 10 gives 20), and the monitor time-out to twice the log time-out (39 gives
// 40). An empty interval becomes 1 with its own message.
TEST_F(AdvSetTest, LeavingATimeFieldRaisesItWithAMessage) {
    Settings("[Options]\r\nAllowStartAuto=1\r\nTimeInterval=10\r\n[MVTray]\r\nLogTimeOut=30\r\nMVTimeOut=120\r\n");
    Language(kMessages);
    auto d = Open();
    TypeInto(*d, "Edit_LogTimeOut", "15");
    Click(*d, "Edit_MVTimeOut");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Log time-out raised to 20 !");
    EXPECT_EQ(Edit(*d, "Edit_LogTimeOut")->text(), "20");

    TypeInto(*d, "Edit_MVTimeOut", "39");
    Click(*d, "Edit_TimeInterval");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Monitor time-out raised to 40 !");
    EXPECT_EQ(Edit(*d, "Edit_MVTimeOut")->text(), "40");

    Edit(*d, "Edit_TimeInterval")->clear();
    Click(*d, "Edit_LogTimeOut");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2], "At least 1 minute!");
    EXPECT_EQ(Edit(*d, "Edit_TimeInterval")->text(), "1");
    EXPECT_EQ(Read("MVTray", "LogTimeOut"), "30");  // field checks write nothing
    EXPECT_EQ(Read("Options", "TimeInterval"), "10");
}

// OK applies the twice rule without a message: interval 50 raises the log time-out to 100 and the
// monitor time-out to 200, twice 100.
TEST_F(AdvSetTest, OkRaisesTheTimeOutsSilentlyAfterTheIntervalGrew) {
    Settings("[Options]\r\nAllowStartAuto=1\r\nTimeInterval=10\r\n[MVTray]\r\nLogTimeOut=30\r\nMVTimeOut=120\r\n");
    Language(kMessages);
    auto d = Open();
    TypeInto(*d, "Edit_TimeInterval", "50");
    Click(*d, "Btn_OK");  // the mouse moves the focus first: the interval is checked
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Read("Options", "TimeInterval"), "50");
    EXPECT_EQ(Read("MVTray", "LogTimeOut"), "100");
    EXPECT_EQ(Read("MVTray", "MVTimeOut"), "200");

    // A pasted interval whose double is beyond 32 bits raises to the limit.
    d = Open();
    // setText gets past the three-digit typing limit. The click only puts the focus in the field
    // so that clicking OK takes it away; twice 1500000000 then exceeds 2147483647.
    Edit(*d, "Edit_TimeInterval")->setText("1500000000");
    QTest::mouseClick(Edit(*d, "Edit_TimeInterval"), Qt::LeftButton);
    Click(*d, "Btn_OK");
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(Read("Options", "TimeInterval"), "1500000000");
    EXPECT_EQ(Read("MVTray", "LogTimeOut"), "2147483647");
    EXPECT_EQ(Read("MVTray", "MVTimeOut"), "2147483647");
}

TEST_F(AdvSetTest, TimeFieldsTakeThreeTypedDigits) {
    Settings("[Options]\r\nAllowStartAuto=1\r\n");
    auto d = Open();
    // Only digits are kept, and at most three: "-1a2 3456" gives "123".
    TypeInto(*d, "Edit_TimeInterval", "-1a2 3456");
    EXPECT_EQ(Edit(*d, "Edit_TimeInterval")->text(), "123");
    // A paste by the same rule: digits within the three, or nothing.
    QLineEdit* interval = Edit(*d, "Edit_TimeInterval");
    interval->selectAll();
    // With all the text selected, a paste would replace it. A paste that is too long or contains a
    // non-digit is refused whole, and the text stays "123".
    for (const char* refused : {"1234", "4a", "-5"}) {
        QApplication::clipboard()->setText(refused);
        QTest::keyClick(interval, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(interval->text(), "123") << refused;
    }
    // "45" obeys the rule, so it replaces the selected "123".
    QApplication::clipboard()->setText("45");
    QTest::keyClick(interval, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(interval->text(), "45");
}

// Loaded values the user leaves alone stay as the file has them ("bin",
// "x", "DAY"); what the user changes is written in the dialog's own form.
TEST_F(AdvSetTest, OkWritesDefaultsForMissingRemoteFoldersAndTheExactChoices) {
    // The loaded values include forms the dialog does not use itself: "bin", "yes", "x", "true"
    // and "DAY". There is also an empty LocalExPath, and no remote folders at all.
    Settings(
        "[Options]\r\nLocalExPath=\r\nTransferType=bin\r\nCNC102=1\r\nPassive=yes\r\nAllowReceive=x\r\n"
        "AllowSend=0\r\nAllowStartAuto=0\r\nWinXPFirewall=true\r\n[System]\r\nLogStep=DAY\r\n");
    auto d = Open();
    EXPECT_TRUE(Find<QRadioButton>(*d, "RadioButton1")->isChecked());  // "DAY" is not "Day"
    EXPECT_TRUE(Find<QRadioButton>(*d, "RadioButton4")->isChecked());
    EXPECT_TRUE(Edit(*d, "Edit_RemoteExPath")->isEnabled());
    EXPECT_FALSE(Edit(*d, "Edit_TimeInterval")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(*d, "CheckSend")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(*d, "CheckPassive")->isChecked());  // "yes" is not "1"
    Click(*d, "CheckCNC102");
    EXPECT_FALSE(Find<QPushButton>(*d, "Btn_SelectDir1")->isEnabled());
    Click(*d, "CheckPassive");
    Click(*d, "CheckFirewall");
    Click(*d, "RadioButton2");
    Click(*d, "Btn_OK");
    // Folders missing from the file get defaults, and the clicked boxes are written as 0 or 1. The
    // untouched "bin" and "x" come back unchanged, and OK also writes EnableCorvane although the
    // file had none.
    const std::pair<const char*, const char*> expected[] = {
        {"RemoteInPath", "in"}, {"RemoteOutPath", "out"}, {"RemoteExPath", "cuscar/ex"},
        {"LocalExPath", ""},    {"TimeInterval", "10"},   {"CNC102", "0"},
        {"TransferType", "bin"}, {"WinXPFirewall", "1"},  {"Passive", "1"},
        {"AllowStartAuto", "0"}, {"AllowReceive", "x"},   {"AllowSend", "0"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Read("Options", key), value) << key;
    EXPECT_EQ(Read("System", "LogStep"), "Day");
    EXPECT_EQ(Read("Corvane", "EnableCorvane"), "0");
}

TEST_F(AdvSetTest, ServiceBoxWithoutAServiceManagerRefusesAndRecordsNo) {
    // An empty EnableCorvane comes back as 0 after the refused tick.
    Settings("[Corvane]\r\nEnableCorvane=\r\n");
    Language(kMessages);
    auto d = Open(false);
    auto* box = Find<QCheckBox>(*d, "CheckService");
    Click(*d, "CheckService");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No service here!");
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(Read("Corvane", "EnableCorvane"), "0");
}

TEST_F(AdvSetTest, ServiceIsInstalledAtOnceAndCancelKeepsIt) {
    Settings("[Corvane]\r\nEnableCorvane=0\r\n");
    Language(kMessages);
    {
        // Ticking installs at once and writes 1. Cancel keeps both, and reopening shows the box
        // ticked; unticking it runs the uninstall and writes 0.
        auto d = Open(true);
        Click(*d, "CheckService");
        EXPECT_EQ(started, std::vector<std::string>{"corvane /install"});
        EXPECT_EQ(Read("Corvane", "EnableCorvane"), "1");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Service installed.");
        Click(*d, "Btn_Cancel");
        EXPECT_EQ(Read("Corvane", "EnableCorvane"), "1");
    }
    started.clear();
    auto d = Open(true);
    EXPECT_TRUE(Find<QCheckBox>(*d, "CheckService")->isChecked());
    EXPECT_TRUE(started.empty());  // a ticked box at load runs nothing
    Click(*d, "CheckService");
    EXPECT_EQ(started, std::vector<std::string>{"corvane /uninstall"});
    EXPECT_EQ(Read("Corvane", "EnableCorvane"), "0");
}

TEST_F(AdvSetTest, ABadNumberAtLoadIsShownAndTheDialogOpensWithTheServiceBoxInert) {
    // "12x" makes the load report a conversion error, yet the dialog still opens. RemoteInPath is
    // shown, but CNC102=1 is not ticked, and the service box then neither runs a command nor
    // writes.
    Settings("[Options]\r\nTimeInterval=12x\r\nRemoteInPath=edi/in\r\nCNC102=1\r\n");
    auto d = Open(true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "'12x' is not a valid integer value.");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(Edit(*d, "Edit_RemoteInPath")->text(), "edi/in");
    EXPECT_FALSE(Find<QCheckBox>(*d, "CheckCNC102")->isChecked());
    Click(*d, "CheckService");
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(Has("Corvane", "EnableCorvane"));
}

TEST_F(AdvSetTest, NumbersWithLeadingBlanksLoadAsTheirValue) {
    // Blanks and a tab before the digits must not cause a conversion message, as "12x" does.
    Settings("[Options]\r\nTimeInterval= 20\r\n[MVTray]\r\nLogTimeOut=\t 30\r\nMVTimeOut=  120\r\n");
    auto d = Open();
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_EQ(Edit(*d, "Edit_TimeInterval")->text(), "20");
    EXPECT_EQ(Edit(*d, "Edit_LogTimeOut")->text(), "60");  // 30 is below twice 20
    EXPECT_EQ(Edit(*d, "Edit_MVTimeOut")->text(), "120");
    EXPECT_EQ(Read("MVTray", "LogTimeOut"), "60");
    // Untouched, OK leaves them as the file has them; a value typed anew
    // is written as typed.
    TypeInto(*d, "Edit_MVTimeOut", "130");
    Click(*d, "Btn_OK");
    EXPECT_EQ(Read("Options", "TimeInterval"), " 20");
    EXPECT_EQ(Read("MVTray", "MVTimeOut"), "130");
}

} // namespace
} // namespace mv::test
