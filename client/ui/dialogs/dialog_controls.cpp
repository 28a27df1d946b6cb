#include "client/ui/dialogs/dialog_controls.h"

#include "client/ui/handler_guard.h"
#include "client/ui/window_font.h"
#include "platform/ini_file.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFont>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QValidator>

#include <algorithm>

#include <utility>

namespace mv {

std::string ToLocalText(const QString& text) { return text.toLocal8Bit().toStdString(); }

QString FromLocalText(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {
constexpr const char* kStoredBytes = "mvStoredBytes";
constexpr const char* kStoredShown = "mvStoredShown";
} // namespace

void SetStoredText(QLineEdit* edit, const std::string& bytes) {
    const QString shown = FromLocalText(bytes);
    edit->setText(shown);
    edit->setProperty(kStoredBytes, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    edit->setProperty(kStoredShown, shown);
}

bool ShowsStoredText(const QLineEdit* edit) {
    return edit->property(kStoredBytes).isValid() && edit->text() == edit->property(kStoredShown).toString();
}

std::string StoredText(const QLineEdit* edit) {
    if (ShowsStoredText(edit)) return edit->property(kStoredBytes).toByteArray().toStdString();
    return ToLocalText(edit->text());
}

std::string KeptValues::Id(const char* section, const std::string& key) {
    // Sections and keys are found without regard to case.
    return UpperCaseAscii(section) + '\n' + UpperCaseAscii(key);
}

void KeptValues::Snapshot(const std::function<void()>& write) {
    recording_ = true;
    try {
        write();
    } catch (...) {
        recording_ = false;
        throw;
    }
    recording_ = false;
}

void KeptValues::Write(TIniFile& ini, const char* section, const std::string& key, const std::string& value) {
    const std::string id = Id(section, key);
    if (recording_) {
        loaded_[id] = value;
        return;
    }
    const auto loaded = loaded_.find(id);
    const bool unchanged = loaded != loaded_.end() && loaded->second == value;
    if (ini.ValueExists(section, key) && (unchanged || ini.ReadString(section, key) == value)) return;
    ini.WriteString(section, key, value);
    loaded_[id] = value;
}

void KeptValues::Forget(const char* section, const std::string& key) { loaded_.erase(Id(section, key)); }

void OnCheckBoxClick(QCheckBox* box, std::function<void()> handler) {
    // toggled, not clicked: it fires for a state set from code as well.
    QObject::connect(box, &QCheckBox::toggled, box, Guarded([handler = std::move(handler)](bool) { handler(); }));
}

void OnRadioButtonClick(QRadioButton* button, std::function<void()> handler) {
    QObject::connect(button, &QRadioButton::toggled, button,
                     Guarded([handler = std::move(handler)](bool on) {
                         if (on) handler();
                     }));
}

void OnButtonClick(QAbstractButton* button, std::function<void()> handler) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     Guarded([handler = std::move(handler)](bool) { handler(); }));
}

namespace {

bool TypingLimitReached(const QLineEdit* edit, int maxTyped) {
    return maxTyped > 0 && edit->text().size() - edit->selectedText().size() >= maxTyped;
}

// Keys that are no typed character, or that the filters let through.
bool IsControlKey(const QKeyEvent* key) {
    switch (key->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
        return true;
    default:
        return key->text().isEmpty();
    }
}

// Whether the edit would insert the key's text: a printable character, as
// a line edit takes it. Ctrl alone or with Shift types nothing; Alt+letter
// types the letter, and so does Ctrl+Alt (AltGr on some keyboards).
bool TypesText(const QKeyEvent* key) {
    const QString text = key->text();
    const Qt::KeyboardModifiers held = key->modifiers();
    const bool command = held == Qt::ControlModifier || held == (Qt::ControlModifier | Qt::ShiftModifier);
    return !text.isEmpty() && text[0].isPrint() && !command;
}

// Whatever the user puts into a number field passes one rule, however it
// comes: a key, a paste (Ctrl+V, Shift+Insert, the edit menu, the middle
// button), a drop or an input method. What a change adds must be digits
// only and leave the text within the field's limit; otherwise the change
// is undone whole, so a paste of "4a5" or of six digits into a five-digit
// field puts in nothing. A change that only takes characters out passes,
// so a stored value that is no number can still be mended. Text the
// program puts in (a loaded value, a field check's result) is not judged:
// setText clears the modified flag before the text is validated.
class NumberFieldRule : public QValidator {
public:
    NumberFieldRule(QLineEdit* edit, int maxTyped) : QValidator(edit), edit_(edit), maxTyped_(maxTyped) {
        shown_ = edit->text();
        connect(edit, &QLineEdit::textChanged, this, [this] { shown_ = edit_->text(); });
    }

    State validate(QString& input, int&) const override {
        if (!edit_->isModified()) return Acceptable;
        qsizetype same = 0;
        const qsizetype shorter = std::min(input.size(), shown_.size());
        while (same < shorter && input[same] == shown_[same]) ++same;
        qsizetype tail = 0;
        while (same + tail < shorter && input[input.size() - 1 - tail] == shown_[shown_.size() - 1 - tail]) ++tail;
        const QStringView added = QStringView(input).mid(same, input.size() - same - tail);
        if (added.isEmpty()) return Acceptable;
        const bool digits = std::all_of(added.begin(), added.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        return digits && (maxTyped_ <= 0 || input.size() <= maxTyped_) ? Acceptable : Invalid;
    }

private:
    QLineEdit* edit_;
    int maxTyped_;
    QString shown_;
};

class DigitFilter : public QObject {
public:
    DigitFilter(QLineEdit* edit, int maxTyped) : QObject(edit), maxTyped_(maxTyped) {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The field's own commands (Ctrl+A, Ctrl+C, Ctrl+Z, Ctrl+arrows,
        // the paste keys, which NumberFieldRule checks) and the keys that
        // type nothing reach it; what it would type, also with Alt held,
        // must be a digit.
        if (IsControlKey(key) || !TypesText(key)) return false;
        const QString text = key->text();
        if (text.size() == 1 && text[0] >= u'0' && text[0] <= u'9')
            return TypingLimitReached(static_cast<QLineEdit*>(watched), maxTyped_);
        return true;
    }

private:
    int maxTyped_;
};

// A box shown by an exit handler during a mouse press swallows the
// release; the press then arriving at the button would leave it stuck
// down, so it is dropped, as the old dialogs dropped that click.
class DropNextPress : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        qApp->removeEventFilter(this);
        deleteLater();
        return true;
    }
};

class ExitFilter : public QObject {
public:
    ExitFilter(QWidget* widget, std::function<void()> handler)
        : QObject(widget), handler_(std::move(handler)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::FocusOut) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
        const Qt::MouseButtons before = QGuiApplication::mouseButtons();
        GuardHandler(handler_);
        if (before != Qt::NoButton && QGuiApplication::mouseButtons() == Qt::NoButton)
            qApp->installEventFilter(new DropNextPress);
        return false;
    }

private:
    std::function<void()> handler_;
};

class KeyUpFilter : public QObject {
public:
    KeyUpFilter(QWidget* widget, std::function<void()> handler)
        : QObject(widget), handler_(std::move(handler)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) GuardHandler(handler_);
        return false;
    }

private:
    std::function<void()> handler_;
};

} // namespace

void InstallDigitFilter(QLineEdit* edit, int maxTyped) {
    new DigitFilter(edit, maxTyped);
    edit->setValidator(new NumberFieldRule(edit, maxTyped));
}

void ShowAsPassword(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

void TypeUpperCase(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text) return;
        const int cursor = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(cursor);
    });
}

void OnExit(QWidget* widget, std::function<void()> handler) { new ExitFilter(widget, std::move(handler)); }

void OnKeyUp(QWidget* widget, std::function<void()> handler) { new KeyUpFilter(widget, std::move(handler)); }

bool SelectDirectory(QWidget* parent, QString& folder) {
    QFileDialog picker(parent);
    picker.setObjectName("SelectDirectory");
    picker.setFileMode(QFileDialog::Directory);
    // Qt's own dialog: it has the new-folder button on every desktop.
    picker.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    picker.setDirectory(folder);
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return false;
    folder = picker.selectedFiles().constFirst();
    return true;
}

void SetUpDialog(QDialog* dialog, const char* name, const QString& caption, int clientWidth,
                 int clientHeight) {
    dialog->setObjectName(name);
    dialog->setWindowTitle(caption);
    dialog->setFont(WindowFont(12));
    dialog->setFixedSize(clientWidth, clientHeight);
    dialog->setModal(true);
}

int TitleBarWidth(const QWidget& window) {
    QFont font(QStringLiteral("Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(QFontInfo(window.font()).pixelSize());
    font.setBold(true);
    const int button = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + 5 * button;
}

void MakeCancelButton(QDialog* dialog, QPushButton* cancel) {
    cancel->setDefault(true);
    // Esc calls reject() itself; the button does the same.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

} // namespace mv
