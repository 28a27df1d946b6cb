#pragma once
// The window's side of the update pack. The pack calls QtUpdateUi on its
// own thread; every call is carried over to the window thread: the question
// waits there for the user's answer (the pack's thread waits, never the
// window), the wizard and the messages are shown without waiting, and the
// restart waits until the window is idle, then closes it (which runs the
// orderly shutdown) and leaves the new version to start once this process
// has ended.

#include "platform/update/update_pack.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace mv {

// The wizard: what is installed, the progress of each file, the outcome.
class TUpdateWizard : public QDialog {
    Q_OBJECT

public:
    explicit TUpdateWizard(QWidget* parent = nullptr);
    void Begin(const UpdateOffer& offer);
    void Progress(const QString& file, qint64 done, qint64 total);
    void End(bool installed, const QString& text);

    QLabel* Lbl_Version = nullptr;
    QLabel* Lbl_Notes = nullptr;
    QLabel* Lbl_File = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* Btn_Close = nullptr;
};

// Made with std::make_shared: the calls it carries over hold it only weakly,
// so a call that arrives after it has gone does nothing.
class QtUpdateUi : public UpdateUi, public std::enable_shared_from_this<QtUpdateUi> {
public:
    // window: the main window, closed for the restart.
    explicit QtUpdateUi(QWidget* window);

    bool AskUpgrade(const UpdateOffer& offer) override;
    void WizardBegin(const UpdateOffer& offer, WizardLanguage language) override;
    void WizardProgress(const std::string& file, std::uint64_t done, std::uint64_t total) override;
    void WizardEnd(bool installed, const std::string& text) override;
    void ShowMessage(UpdateMessage kind, const std::string& text) override;
    void RestartProgram() override;

    // When the window may close for the restart; by default when no modal
    // dialog is open. The main window adds its own rule (no action running).
    void SetIdleTest(std::function<bool()> idle) { idle_ = std::move(idle); }
    // What the restart does once idle; by default: arrange the new start,
    // then close the window. Tests replace it.
    void SetRestartAction(std::function<void()> action) { restart_ = std::move(action); }

    TUpdateWizard* Wizard() const { return wizard_; }

private:
    void RestartWhenIdle();
    // Runs `work` with this object on the window thread, if it still exists then.
    void Later(std::function<void(QtUpdateUi&)> work);

    QPointer<QWidget> window_;
    QPointer<TUpdateWizard> wizard_;
    std::function<bool()> idle_;
    std::function<void()> restart_;
};

} // namespace mv
