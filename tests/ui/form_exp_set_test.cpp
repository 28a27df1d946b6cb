// The expert preferences dialog: folder groups shown on the user's pick and
// saved at once, the program runs and their flags written on OK.
#include "client/ui/dialogs/form_exp_set.h"

#include "client/program_runs.h"
#include "dialog_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

namespace mv::test {
namespace {

// Dialog fixture with helpers that drive the expert dialog the way a user does: arrow keys on the
// group boxes and clicks on named controls.
class ExpSetTest : public DialogTest {
protected:
    std::unique_ptr<TFormExpSet> Open() {
        auto dialog = std::make_unique<TFormExpSet>(*client);
        Show(*dialog);
        return dialog;
    }
    static QLineEdit* Edit(QWidget& d, const char* name) { return Find<QLineEdit>(d, name); }
    static void Click(QWidget& d, const char* name) {
        QTest::mouseClick(Find<QWidget>(d, name), Qt::LeftButton, {}, QPoint(5, 5));
    }
    // The user steps the closed combo box to group n with the arrow keys.
    static void PickGroup(QWidget& d, const char* combo, int n) {
        auto* box = Find<QComboBox>(d, combo);
        // Focus lets the arrow keys reach the closed box; groups count from 1 while indexes count
        // from 0, so from the unset index -1 two Down presses reach group 2. Keys are used because
        // a group set from code loads nothing.
        box->setFocus();
        while (box->currentIndex() + 1 < n) QTest::keyClick(box, Qt::Key_Down);
        while (box->currentIndex() + 1 > n) QTest::keyClick(box, Qt::Key_Up);
    }
    // After a picker the dialog must be the active window again before later clicks and key
    // presses are sent to it.
    void Reactivate(QDialog& d) {
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    }
};

TEST_F(ExpSetTest, SavedSendGroupStaysAfterCancelAndUnsavedEditsAreLostOnAnotherPick) {
    const std::string outbox3 = folder + "out3";
    std::filesystem::create_directories(outbox3);
    Settings("[Options]\r\nRemoteInPath=in\r\nLocalOutPath=/main/out\r\nRemoteInPath2=in2\r\nLocalOutPath2=/o2\r\n"
             "RemoteInPath3=old3\r\n");
    auto d = Open();
    // No group is shown when the dialog opens.
    EXPECT_EQ(Find<QComboBox>(*d, "ComboBox_ExIN")->currentIndex(), -1);
    PickGroup(*d, "ComboBox_ExIN", 2);
    EXPECT_EQ(Edit(*d, "Edit_RemoteExInPath")->text(), "in2");
    EXPECT_EQ(Edit(*d, "Edit_LocalExOutPath")->text(), "/o2");
    // Typed into group 2 but never saved; moving to group 3 drops it, and RemoteInPath2 is still
    // in2 at the end.
    QTest::keyClicks(Edit(*d, "Edit_RemoteExInPath"), "-typed");
    PickGroup(*d, "ComboBox_ExIN", 3);
    EXPECT_EQ(Edit(*d, "Edit_RemoteExInPath")->text(), "old3");
    EXPECT_EQ(Edit(*d, "Edit_LocalExOutPath")->text(), "");  // missing key
    Edit(*d, "Edit_RemoteExInPath")->clear();
    QTest::keyClicks(Edit(*d, "Edit_RemoteExInPath"), "edi/in3");
    PickerChooses(QString::fromStdString(outbox3));
    // The picker's answer fills the local outbox field of group 3.
    Click(*d, "Btn_SelectFolder1");
    Reactivate(*d);
    // Saving writes group 3 at once and leaves the dialog open; the later Cancel does not take it
    // back.
    Click(*d, "Btn_SaveSend");
    EXPECT_TRUE(d->isVisible());
    Click(*d, "Btn_Cancel");
    EXPECT_EQ(Read("Options", "RemoteInPath3"), "edi/in3");
    EXPECT_EQ(Read("Options", "LocalOutPath3"), outbox3);
    EXPECT_EQ(Read("Options", "RemoteInPath2"), "in2");
    EXPECT_EQ(Read("Options", "RemoteInPath"), "in");
    EXPECT_FALSE(Has("Options", "RunBefore"));  // Cancel wrote nothing else
}

TEST_F(ExpSetTest, ReceiveGroupWithMissingKeysIsSavedEmpty) {
    Settings("[Options]\r\nLocalInPath=/main/in\r\n");
    auto d = Open();
    PickGroup(*d, "ComboBox_ExOUT", 4);
    EXPECT_EQ(Edit(*d, "Edit_RemoteExOutPath")->text(), "");
    Click(*d, "Btn_SaveReceive");
    // Both keys of group 4 are written even though neither existed, the local one with an empty
    // value.
    EXPECT_TRUE(Has("Options", "RemoteOutPath4"));
    EXPECT_TRUE(Has("Options", "LocalInPath4"));
    EXPECT_EQ(Read("Options", "LocalInPath4"), "");
}

TEST_F(ExpSetTest, SaveWithNoGroupChosenLeavesTheMainPairAlone) {
    const char* settings =
        "[Options]\r\nRemoteInPath=in\r\nLocalOutPath=/main/out\r\nRemoteOutPath=out\r\nLocalInPath=/main/in\r\n";
    // Each button runs on fresh settings and a fresh dialog; with no group chosen neither save may
    // touch the unnumbered main pair, whatever was typed.
    for (const char* save : {"Btn_SaveSend", "Btn_SaveReceive"}) {
        SCOPED_TRACE(save);
        Settings(settings);
        auto d = Open();
        QTest::keyClicks(Edit(*d, "Edit_RemoteExInPath"), "typed");
        QTest::keyClicks(Edit(*d, "Edit_RemoteExOutPath"), "typed");
        Click(*d, save);
        EXPECT_EQ(Read("Options", "RemoteInPath"), "in");
        EXPECT_EQ(Read("Options", "LocalOutPath"), "/main/out");
        EXPECT_EQ(Read("Options", "RemoteOutPath"), "out");
        EXPECT_EQ(Read("Options", "LocalInPath"), "/main/in");
    }
}

TEST_F(ExpSetTest, GroupChosenFromCodeShowsNothing) {
    Settings("[Options]\r\nRemoteInPath5=in5\r\n");
    auto d = Open();
    // Index 4 is group 5, whose RemoteInPath5 exists; a change made from code does not load it.
    Find<QComboBox>(*d, "ComboBox_ExIN")->setCurrentIndex(4);
    EXPECT_EQ(Edit(*d, "Edit_RemoteExInPath")->text(), "");
}

TEST_F(ExpSetTest, RunFlagsLoadStrictlyEnableTheirControlsAndOkWritesThem) {
    // RunBefore=1 loads ticked, but RunAfter=yes and AutoUpgrade=true load unticked, and the
    // run-after controls load disabled with their box.
    Settings("[Options]\r\nRunBefore=1\r\nRunAfter=yes\r\nProgramRunBefore=/bin/true\r\nParameterRunBefore=-x\r\n"
             "ProgramRunAfter=/no/such\r\nExclusiveRunBefore=1\r\nExclusiveRunAfter=0\r\n"
             "[System]\r\nAutoUpgrade=true\r\nMessage=1\r\n");
    auto d = Open();
    EXPECT_TRUE(Find<QCheckBox>(*d, "CheckRunBefore")->isChecked());
    for (const char* name : {"Edit_Prg_RunBefore", "Edit_Par_RunBefore", "Btn_SelectDir1", "CheckExc1"})
        EXPECT_TRUE(Find<QWidget>(*d, name)->isEnabled()) << name;
    for (const char* name : {"Edit_Prg_RunAfter", "Edit_Par_RunAfter", "Btn_SelectDir2", "CheckExc2"})
        EXPECT_FALSE(Find<QWidget>(*d, name)->isEnabled()) << name;
    EXPECT_FALSE(Find<QCheckBox>(*d, "CheckAutoUpgrade")->isChecked());
    // Unticking RunBefore disables its controls at once.
    Click(*d, "CheckRunBefore");
    EXPECT_FALSE(Edit(*d, "Edit_Par_RunBefore")->isEnabled());
    Click(*d, "Btn_OK");
    EXPECT_FALSE(d->isVisible());
    // After OK, RunBefore holds 0 from the unticked box, RunAfter keeps its text yes, and the
    // missing ParameterRunAfter is written empty.
    const std::pair<const char*, const char*> options[] = {
        {"RunBefore", "0"},           {"RunAfter", "yes"},
        {"ProgramRunBefore", "/bin/true"}, {"ParameterRunBefore", "-x"},
        {"ProgramRunAfter", "/no/such"},   {"ParameterRunAfter", ""},
        {"ExclusiveRunBefore", "1"},  {"ExclusiveRunAfter", "0"},
    };
    for (const auto& [key, value] : options) EXPECT_EQ(Read("Options", key), value) << key;
    EXPECT_EQ(Read("System", "AutoUpgrade"), "true");  // left alone: as the file has it
    EXPECT_EQ(Read("System", "Message"), "1");
}

TEST_F(ExpSetTest, CancelledProgramPickerLeavesBothProgramsAsTheyWere) {
    const std::string program = folder + "prepare";
    // An executable script gives the picker a real program to return.
    std::ofstream(program) << "#!/bin/sh\n";
    ::chmod(program.c_str(), 0755);
    Settings("[Options]\r\nRunBefore=1\r\nRunAfter=1\r\nProgramRunBefore=/old/before\r\nProgramRunAfter=/old/after\r\n");
    auto d = Open();
    PickerChooses(QString::fromStdString(program));
    Click(*d, "Btn_SelectDir1");
    Reactivate(*d);
    EXPECT_EQ(Edit(*d, "Edit_Prg_RunBefore")->text().toStdString(), program);
    // The second picker is cancelled: neither the before field filled just now nor the after field
    // may change.
    PickerCancelled();
    Click(*d, "Btn_SelectDir2");
    Reactivate(*d);
    EXPECT_EQ(Edit(*d, "Edit_Prg_RunBefore")->text().toStdString(), program);
    EXPECT_EQ(Edit(*d, "Edit_Prg_RunAfter")->text(), "/old/after");
}

// The picker stores the chosen program's path; blanks in it must not keep
// the waited-for run from starting it.
TEST_F(ExpSetTest, APickedProgramWithABlankInItsPathIsRunWaitedFor) {
    std::filesystem::create_directories(folder + "edi tools");
    const std::string program = folder + "edi tools/rb.sh";
    // The script writes each argument it receives on its own line into the file ran, showing how
    // the parameters were split.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << folder << "ran'\n";
    ::chmod(program.c_str(), 0755);
    // ExclusiveRunBefore=1 makes the run one that is waited for, so the file exists when it is
    // read below.
    Settings("[Options]\r\nRunBefore=1\r\nExclusiveRunBefore=1\r\nTimeInterval=10\r\n");
    auto d = Open();
    PickerChooses(QString::fromStdString(program));
    Click(*d, "Btn_SelectDir1");
    Reactivate(*d);
    // The quotes group two words into one argument, so the script should see -x and two words as
    // two arguments.
    QTest::keyClicks(Edit(*d, "Edit_Par_RunBefore"), "-x \"two words\"");
    Click(*d, "Btn_OK");
    EXPECT_EQ(Read("Options", "ProgramRunBefore"), program);

    // The run reads the settings the dialog just wrote, so the client is pointed at that file.
    client->IniFileName = Ini();
    RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    std::ifstream ran(folder + "ran");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ran), {}), "-x\ntwo words\n");
}

} // namespace
} // namespace mv::test
