// The window's side of the update pack: calls from the pack's thread land on
// the window thread, the question waits for its answer there, and the
// restart waits until the window is idle.

#include "client/ui/message_boxes.h"
#include "client/ui/update_wizard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace mv {
namespace {

// Services the window thread until `done` holds (at most 10 s).
template <typename Done>
bool ProcessUntil(Done done, int limitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The second version is the one the question and the version label must show, and the note is the
// whole text of Lbl_Notes.
const UpdateOffer Offer {"1.42", "1.43", {"Faster sending"}, {"marvolt"}};

class UpdateWizardTest : public ::testing::Test {
protected:
    // Clears any hook a test installed, so its lambda, which captures that test's locals, is not
    // called after them.
    void TearDown() override { SetBoxHook({}); }
    std::shared_ptr<QtUpdateUi> ui = std::make_shared<QtUpdateUi>(nullptr);
};

TEST_F(UpdateWizardTest, TheQuestionIsAskedOnTheWindowThreadWhileThePackWaits) {
    QThread* askedOn = nullptr;
    QString asked;
    // Records the thread and the text and answers yes only to a Question box, so an answer of 1
    // also proves the kind of box.
    SetBoxHook([&](BoxKind kind, const QString& text) {
        askedOn = QThread::currentThread();
        asked = text;
        return kind == BoxKind::Question;
    });
    std::atomic<int> answer {-1};
    // AskUpgrade blocks this thread until the window thread has run the box, so the join waits
    // until events have been processed.
    std::thread pack([&] { answer = ui->AskUpgrade(Offer) ? 1 : 0; });

    EXPECT_TRUE(ProcessUntil([&] { return answer != -1; }));
    pack.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(askedOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(asked.contains("1.43")) << asked.toStdString();
}

TEST_F(UpdateWizardTest, TheWizardShowsTheOfferTheProgressAndTheOutcome) {
    std::thread pack([&] {
        ui->WizardBegin(Offer, WizardLanguage::wlEnglish);
        ui->WizardProgress("marvolt", 50, 200);
    });
    pack.join();
    // The wizard is made on the window thread from the pack's queued call, so it exists only after
    // events run.
    ASSERT_TRUE(ProcessUntil([&] { return ui->Wizard() && ui->Wizard()->isVisible(); }));
    TUpdateWizard* wizard = ui->Wizard();
    // 50 of 200 bytes traces to 50 * 100 / 200 = 25 percent.
    ProcessUntil([&] { return wizard->ProgressBar->value() == 25; });
    EXPECT_EQ(wizard->ProgressBar->value(), 25);
    EXPECT_TRUE(wizard->Lbl_Version->text().contains("1.43"));
    EXPECT_EQ(wizard->Lbl_Notes->text(), "Faster sending");
    // Close stays disabled until WizardEnd arrives.
    EXPECT_FALSE(wizard->Btn_Close->isEnabled());

    // Every download whole, and then the install fails: no 100% is left.
    std::thread([&] {
        ui->WizardProgress("marvolt", 200, 200);
        ui->WizardEnd(false, "Cannot install /app/tmp: Is a directory; nothing was installed");
    }).join();
    ASSERT_TRUE(ProcessUntil([&] { return wizard->Btn_Close->isEnabled(); }));
    EXPECT_TRUE(wizard->Lbl_File->text().startsWith("Update failed: ")) << wizard->Lbl_File->text().toStdString();
    EXPECT_TRUE(wizard->Lbl_File->text().contains("nothing was installed"));
    // The 200 of 200 would fill the bar, yet after the failed install the bar must stay below its
    // maximum.
    EXPECT_NE(wizard->ProgressBar->value(), wizard->ProgressBar->maximum());
    // The test deletes the wizard itself once it is done.
    delete wizard;
}

TEST_F(UpdateWizardTest, TheRestartWaitsUntilTheWindowIsIdle) {
    bool idle = false;
    int restarts = 0;
    ui->SetIdleTest([&] { return idle; });
    ui->SetRestartAction([&] { ++restarts; });

    std::thread([&] { ui->RestartProgram(); }).join();
    // 1.2 s of events while not idle must bring no restart.
    ProcessUntil([] { return false; }, 1200);
    EXPECT_EQ(restarts, 0);

    idle = true;
    EXPECT_TRUE(ProcessUntil([&] { return restarts > 0; }));
    // Another 0.7 s of events checks that the restart runs once and is not repeated.
    ProcessUntil([] { return false; }, 700);
    EXPECT_EQ(restarts, 1);
}

TEST_F(UpdateWizardTest, ACallThatArrivesAfterTheUiWentDoesNothing) {
    // WizardBegin is still queued when the ui is destroyed, so no wizard window may appear
    // afterwards.
    std::thread([&] { ui->WizardBegin(Offer, WizardLanguage::wlAuto); }).join();
    ui.reset();
    ProcessUntil([] { return false; }, 300);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_NE(w->objectName(), "FormUpdateWizard");
}

} // namespace
} // namespace mv
