// The cleaning dialog: work folders emptied without leaving them (links are
// removed, never followed), undeletable entries passed over, and the log
// parts keeping the current logs, this month's and today's, whatever the log step.
#include "client/ui/dialogs/form_clean_folder.h"

#include "dialog_fixture.h"
#include "client/folder_cleaning.h"
#include "client/ui/dialogs/dialog_controls.h"

#include <QCheckBox>
#include <QPushButton>

#include <sys/stat.h>

#include <ctime>
#include <set>

namespace fs = std::filesystem;

namespace mv::test {
namespace {

// Creates any missing parent folders first, so a nested path such as day/deep/b.edi needs no
// setup, and writes one character so each entry is a regular, non-empty file.
void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// Lists every entry below root, folders as well as files, by its path relative to root; a missing
// root gives an empty set. The iterator's default options do not descend through directory links,
// so a link appears once under its own name.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> entries;
    if (!fs::exists(root)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.insert(fs::relative(entry.path(), root).string());
    return entries;
}

// Formats the local date monthsBack months and daysBack days before now; the fields are lowered
// past their ranges and left to mktime to normalise, so a month of -1 becomes the previous year's
// last month and a day of 0 the previous month's last day.
std::string Date(const char* format, int monthsBack = 0, int daysBack = 0) {
    std::time_t now = std::time(nullptr);
    std::tm day{};
    ::localtime_r(&now, &day);
    day.tm_mon -= monthsBack;
    day.tm_mday -= daysBack;
    // Lets mktime work out daylight saving for the shifted date rather than carrying today's flag
    // over.
    day.tm_isdst = -1;
    // The return value is unused: the call matters for normalising day in place before strftime
    // reads it.
    std::mktime(&day);
    char text[16] = {};
    std::strftime(text, sizeof text, format, &day);
    return text;
}

// Adds to the dialog fixture a list of files given the immutable attribute; TearDown clears it on
// each one first, so those files can be deleted again.
class CleanFolderTest : public DialogTest {
protected:
    void TearDown() override {
        for (const std::string& path : immutable) SetImmutable(path, false);
        DialogTest::TearDown();
    }
    // Builds the dialog on the fixture's client and shows it; the caller owns it for the rest of
    // the test.
    std::unique_ptr<TFormCleanFolder> Open() {
        auto dialog = std::make_unique<TFormCleanFolder>(*client);
        Show(*dialog);
        return dialog;
    }
    // Clicks the boxes named CheckBox1, CheckBox2 and so on in the order given, then Btn_Clean;
    // each click toggles its box, so a number listed twice would leave that box unticked.
    static void Run(QWidget& d, std::initializer_list<int> boxes) {
        for (int n : boxes) {
            const std::string name = "CheckBox" + std::to_string(n);
            QTest::mouseClick(Find<QCheckBox>(d, name.c_str()), Qt::LeftButton);
        }
        QTest::mouseClick(Find<QPushButton>(d, "Btn_Clean"), Qt::LeftButton);
    }
    std::vector<std::string> immutable;
};

TEST_F(CleanFolderTest, BackupFolderIsEmptiedButAnUndeletableFileAndItsFolderStay) {
    const std::string backup = folder + "BACKUP/";
    const std::string outside = folder + "outside/";
    Touch(backup + "a.edi");
    Touch(backup + ".hidden");
    Touch(backup + "day/deep/b.edi");
    Touch(backup + "keep/locked.edi");
    Touch(backup + "keep/other.edi");
    Touch(outside + "precious.edi");
    // Both links point out of the backup folder; cleaning must delete the links themselves, and
    // the outside folder must keep precious.edi.
    fs::create_directory_symlink(outside, backup + "link-to-folder");
    fs::create_symlink(outside + "precious.edi", backup + "link-to-file");
    // Setting the attribute can fail where the file system or the process's rights do not allow
    // it; the test is then skipped rather than failed.
    if (!SetImmutable(backup + "keep/locked.edi", true)) GTEST_SKIP() << "no immutable attribute here";
    // Recorded only once set, so TearDown clears just the files that carry it.
    immutable.push_back(backup + "keep/locked.edi");
    Settings("[Options]\r\nLocalBackupPath=" + backup + "\r\nLocalErrPath=" + outside + "\r\n");

    auto d = Open();
    Run(*d, {1});
    // The hidden file, the nested folders and both links go; keep stays only because the locked
    // file inside it could not be deleted, while its other.edi is gone.
    EXPECT_EQ(Tree(backup), (std::set<std::string>{"keep", "keep/locked.edi"}));
    EXPECT_EQ(Tree(outside), (std::set<std::string>{"precious.edi"}));
    // After a run the dialog stays open with both buttons usable, ready for another run.
    EXPECT_TRUE(Find<QPushButton>(*d, "Btn_Clean")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(*d, "Btn_Exit")->isEnabled());
    EXPECT_TRUE(d->isVisible());
}

TEST_F(CleanFolderTest, InboxPartEmptiesTheMainAndNumberedInboxesAndSkipsEmptySettings) {
    Touch(folder + "IN/a");
    Touch(folder + "IN3/b");
    Touch(folder + "IN9/c");
    Touch(folder + "ERR/keep");
    Touch(folder + "BACKUP/keep");
    // LocalInPath1 is present but empty and must be passed over, while the numbered paths 3 and 9
    // are cleaned along with the main inbox.
    Settings("[Options]\r\nLocalInPath=" + folder + "IN\r\nLocalInPath1=\r\nLocalInPath3=" + folder +
             "IN3\r\nLocalInPath9=" + folder + "IN9\r\nLocalErrPath=" + folder + "ERR\r\nLocalBackupPath=\r\n");
    const std::set<std::string> before = Tree(folder);
    auto d = Open();
    Run(*d, {1, 3});  // the backup setting is empty: nothing anywhere for it
    std::set<std::string> expected = before;
    // Only the files leave: the IN, IN3 and IN9 folders themselves stay, as do ERR/keep and
    // BACKUP/keep.
    for (const char* gone : {"IN/a", "IN3/b", "IN9/c"}) expected.erase(gone);
    EXPECT_EQ(Tree(folder), expected);
}

TEST_F(CleanFolderTest, NoBoxTickedChangesNothing) {
    Touch(folder + "BACKUP/a");
    Touch(folder + "LOG/MVSYS200001.LOG");
    Settings("[Options]\r\nLocalBackupPath=" + folder + "BACKUP\r\n");
    const std::set<std::string> before = Tree(folder);
    auto d = Open();
    // Clean is clicked straight away, with no box ticked by the test.
    QTest::mouseClick(Find<QPushButton>(*d, "Btn_Clean"), Qt::LeftButton);
    EXPECT_EQ(Tree(folder), before);
    EXPECT_TRUE(Find<QPushButton>(*d, "Btn_Clean")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(*d, "Btn_Exit")->isEnabled());
}

TEST_F(CleanFolderTest, LogPartsKeepExactlyTheCurrentLogs) {
    const std::string month = Date("%Y%m"), lastMonth = Date("%Y%m", 1);
    const std::string today = Date("%Y%m%d"), yesterday = Date("%Y%m%d", 0, 1);
    // The lower-case name, yesterday's and last month's logs, and the tray and service logs of
    // last month must all go; the lists below hold what stays.
    const std::vector<std::string> logs = {
        "MVSYS" + month + ".LOG",   "MVSYS" + today + ".LOG",   "MVSYS" + yesterday + ".LOG",
        "MVSYS" + lastMonth + ".LOG", "mvsys" + month + ".log", "MVTSF" + month + ".LOG",
        "MVTSF" + today + ".LOG",   "MVTSF" + lastMonth + ".LOG", "MVTRAY" + month + ".LOG",
        "MVTRAY" + lastMonth + ".LOG", "MVSRV" + month + ".LOG", "MVSRV" + lastMonth + ".LOG",
        "notes.txt",
    };
    // Kept in every case: the tray and service logs of this month, a file that is not a log, and
    // the read-only MVSYSREADONLY.LOG made at each round.
    const std::string always[] = {"MVTRAY" + month + ".LOG", "MVSRV" + month + ".LOG", "notes.txt",
                                  "MVSYSREADONLY.LOG"};
    struct Case {
        const char* logStep;  // nullptr: no LogStep at all
        std::vector<std::string> kept;
    };
    // The client names its logs by the step it read at its start, and the
    // step may have changed since: this month's and today's logs both stay,
    // whatever the step says now.
    const std::vector<std::string> current = {"MVSYS" + month + ".LOG", "MVTSF" + month + ".LOG",
                                              "MVSYS" + today + ".LOG", "MVTSF" + today + ".LOG"};
    // Mixed case, an empty value and a missing key all give the same kept set.
    const Case cases[] = {
        {"Month", current}, {"mOnTh", current}, {"Day", current}, {"Week", current}, {"", current}, {nullptr, current},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logStep ? c.logStep : "(none)");
        // Each round starts from a fresh LOG folder so no earlier case's deletions carry over.
        fs::remove_all(folder + "LOG");
        for (const std::string& name : logs) Touch(folder + "LOG/" + name);
        Touch(folder + "LOG/MVSYSREADONLY.LOG");
        ::chmod((folder + "LOG/MVSYSREADONLY.LOG").c_str(), 0444);
        // A null step writes the section with no LogStep key at all.
        Settings(c.logStep ? std::string("[System]\r\nLogStep=") + c.logStep + "\r\n" : "[System]\r\n");
        auto d = Open();
        Run(*d, {4, 5, 6, 7});
        std::set<std::string> expected(c.kept.begin(), c.kept.end());
        expected.insert(std::begin(always), std::end(always));
        EXPECT_EQ(Tree(folder + "LOG"), expected);
    }
}

TEST_F(CleanFolderTest, EnterClosesWithoutCleaning) {
    Touch(folder + "BACKUP/a");
    Settings("[Options]\r\nLocalBackupPath=" + folder + "BACKUP\r\n");
    auto d = Open();
    QTest::mouseClick(Find<QCheckBox>(*d, "CheckBox1"), Qt::LeftButton);
    // Return goes to the ticked box, not to Btn_Clean: the dialog closes and BACKUP/a is still
    // there.
    QTest::keyClick(Find<QCheckBox>(*d, "CheckBox1"), Qt::Key_Return);
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(fs::exists(folder + "BACKUP/a"));
}

// A longer caption from the language file widens the dialog again, the
// controls staying together in its middle.
TEST_F(CleanFolderTest, ALanguageCaptionLongerThanTheControlsWidensTheDialog) {
    Language("[FormCleanFolder]\r\n.Caption=Clean the Backup, Error and Inbox Folders and the LOG Files\r\n");
    auto d = Open();
    EXPECT_GE(d->width(), TitleBarWidth(*d));
    EXPECT_GT(d->width(), 400);
    const QWidget* clean = Find<QPushButton>(*d, "Btn_Clean");
    // The expected position grows with half the dialog's width, so the controls stay centred
    // however wide the caption makes the dialog.
    EXPECT_EQ(clean->mapTo(d.get(), QPoint(0, 0)).x(), (d->width() - 239) / 2 + 48);
}

TEST(CurrentLogsTest, NamesBothFormsOfTheClientsLogs) {
    std::tm day{};
    // tm_year counts from 1900 and tm_mon from zero, so 2 yields the month field 03; the monthly
    // and daily names come from the same fields.
    day.tm_year = 2026 - 1900;
    day.tm_mon = 2;
    day.tm_mday = 7;
    const CurrentLogNames names = CurrentLogs(day);
    EXPECT_EQ(names.System, (std::vector<std::string>{"MVSYS202603.LOG", "MVSYS20260307.LOG"}));
    EXPECT_EQ(names.Transfer, (std::vector<std::string>{"MVTSF202603.LOG", "MVTSF20260307.LOG"}));
    EXPECT_EQ(names.Tray, std::vector<std::string>{"MVTRAY202603.LOG"});
    EXPECT_EQ(names.Service, std::vector<std::string>{"MVSRV202603.LOG"});
}

// Without any file attribute: a plain file nobody may write. A folder's
// write bit lets anyone delete it on this system, so the run must look.
TEST_F(CleanFolderTest, ReadOnlyFilesAndTheirFoldersStay) {
    const std::string backup = folder + "BACKUP/";
    Touch(backup + "a.edi");
    Touch(backup + "top-readonly.edi");
    Touch(backup + "keep/readonly.edi");
    Touch(backup + "keep/other.edi");
    ::chmod((backup + "top-readonly.edi").c_str(), 0444);
    ::chmod((backup + "keep/readonly.edi").c_str(), 0444);
    Settings("[Options]\r\nLocalBackupPath=" + backup + "\r\n");
    auto d = Open();
    Run(*d, {1});
    // keep stays since it still holds readonly.edi, and top-readonly.edi stays beside it; a.edi
    // and other.edi go.
    EXPECT_EQ(Tree(backup), (std::set<std::string>{"keep", "keep/readonly.edi", "top-readonly.edi"}));
}

} // namespace
} // namespace mv::test
