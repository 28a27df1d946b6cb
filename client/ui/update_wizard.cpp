#include "client/ui/update_wizard.h"

#include "client/ui/message_boxes.h"
#include "platform/update/restart.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <future>
#include <memory>

namespace mv {

namespace {

QObject* GuiContext() { return QCoreApplication::instance(); }

// Runs `work` on the window thread without waiting. When the application is
// gone the work is dropped.
template <typename Work>
void Post(Work work) {
    if (QObject* context = GuiContext()) QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// Runs `work` on the window thread and waits for its result; a result that
// never comes (the application ended first) counts as `fallback`.
template <typename Result, typename Work>
Result Call(Work work, Result fallback) {
    QObject* context = GuiContext();
    if (!context) return fallback;
    if (QThread::currentThread() == context->thread()) return work();
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    QMetaObject::invokeMethod(
        context, [promise, work] { promise->set_value(work()); }, Qt::QueuedConnection);
    promise.reset();  // only the queued call holds it now: dropping the call breaks the promise
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

QString OfferText(const UpdateOffer& offer) {
    return QString("Marvolt %1 is available (installed: %2).")
        .arg(QString::fromStdString(offer.newVersion), QString::fromStdString(offer.currentVersion));
}

} // namespace

TUpdateWizard::TUpdateWizard(QWidget* parent) : QDialog(parent) {
    setObjectName("FormUpdateWizard");
    setWindowTitle("Marvolt Update");
    auto* layout = new QVBoxLayout(this);
    Lbl_Version = new QLabel(this);
    Lbl_Version->setObjectName("Lbl_Version");
    Lbl_Notes = new QLabel(this);
    Lbl_Notes->setObjectName("Lbl_Notes");
    Lbl_Notes->setWordWrap(true);
    Lbl_File = new QLabel(this);
    Lbl_File->setObjectName("Lbl_File");
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    Btn_Close = new QPushButton("&Close", this);
    Btn_Close->setObjectName("Btn_Close");
    Btn_Close->setEnabled(false);
    connect(Btn_Close, &QPushButton::clicked, this, &QDialog::accept);
    for (QWidget* w : {static_cast<QWidget*>(Lbl_Version), static_cast<QWidget*>(Lbl_Notes),
                       static_cast<QWidget*>(Lbl_File), static_cast<QWidget*>(ProgressBar),
                       static_cast<QWidget*>(Btn_Close)})
        layout->addWidget(w);
    resize(420, 200);
}

void TUpdateWizard::Begin(const UpdateOffer& offer) {
    Lbl_Version->setText(OfferText(offer));
    QStringList notes;
    for (const auto& n : offer.notes) notes << QString::fromStdString(n);
    Lbl_Notes->setText(notes.join("\n"));
    Lbl_File->setText("Downloading...");
    ProgressBar->setValue(0);
    Btn_Close->setEnabled(false);
}

void TUpdateWizard::Progress(const QString& file, qint64 done, qint64 total) {
    Lbl_File->setText("Downloading " + file);
    ProgressBar->setMaximum(100);
    ProgressBar->setValue(total > 0 ? static_cast<int>(done * 100 / total) : 0);
}

// A failed install shows no progress: the downloads may all have reached
// 100% before the files could not be put in place.
void TUpdateWizard::End(bool installed, const QString& text) {
    if (installed) {
        Lbl_File->setText(text);
        ProgressBar->setValue(ProgressBar->maximum());
    } else {
        Lbl_File->setText("Update failed: " + text);
        ProgressBar->reset();
    }
    Btn_Close->setEnabled(true);
}

QtUpdateUi::QtUpdateUi(QWidget* window) : window_(window) {
    idle_ = [] { return QApplication::activeModalWidget() == nullptr; };
    restart_ = [this] {
        RestartWhenEnded();
        if (window_) window_->close();
    };
}

bool QtUpdateUi::AskUpgrade(const UpdateOffer& offer) {
    const QString question = OfferText(offer) + "\nInstall it now? The program restarts afterwards.";
    return Call([question] { return ShowBox(BoxKind::Question, question); }, false);
}

void QtUpdateUi::WizardBegin(const UpdateOffer& offer, WizardLanguage) {
    // Only English texts are shipped, so both wizard languages read English.
    Later([offer](QtUpdateUi& ui) {
        if (!ui.wizard_) ui.wizard_ = new TUpdateWizard(ui.window_);
        ui.wizard_->Begin(offer);
        ui.wizard_->show();
    });
}

void QtUpdateUi::WizardProgress(const std::string& file, std::uint64_t done, std::uint64_t total) {
    Later([file = QString::fromStdString(file), done, total](QtUpdateUi& ui) {
        if (ui.wizard_) ui.wizard_->Progress(file, static_cast<qint64>(done), static_cast<qint64>(total));
    });
}

void QtUpdateUi::WizardEnd(bool installed, const std::string& text) {
    Later([installed, text = QString::fromStdString(text)](QtUpdateUi& ui) {
        if (ui.wizard_) ui.wizard_->End(installed, text);
    });
}

void QtUpdateUi::ShowMessage(UpdateMessage kind, const std::string& text) {
    const BoxKind box = kind == UpdateMessage::mNoUpdateAvailable ? BoxKind::Information : BoxKind::Error;
    Post([box, text = QString::fromStdString(text)] { ShowBox(box, text); });
}

void QtUpdateUi::RestartProgram() {
    Later([](QtUpdateUi& ui) { ui.RestartWhenIdle(); });
}

void QtUpdateUi::Later(std::function<void(QtUpdateUi&)> work) {
    Post([self = weak_from_this(), work = std::move(work)] {
        if (auto ui = self.lock()) work(*ui);
    });
}

// Polls on the window thread: a restart that arrives while a box is open or
// a transfer runs waits for its end instead of closing the window under it.
void QtUpdateUi::RestartWhenIdle() {
    if (!idle_ || idle_()) {
        if (wizard_) wizard_->close();
        if (restart_) restart_();
        return;
    }
    QTimer::singleShot(500, GuiContext(), [self = weak_from_this()] {
        if (auto ui = self.lock()) ui->RestartWhenIdle();
    });
}

} // namespace mv
