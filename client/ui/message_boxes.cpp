#include "client/ui/message_boxes.h"

#include "platform/system_log.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <syslog.h>
#include <cstdlib>

namespace mv {

namespace {

BoxHook& Hook() {
    static BoxHook hook;
    return hook;
}

bool boxesRefused = false;

// A box nobody can answer: its text is kept in the system log, or on
// standard error where no system log listens (the watchdog's client on a
// machine without one would otherwise lose a start-up failure's reason).
bool ToSystemLog(const QString& text) {
    WriteSystemLog(LOG_WARNING, "Marvolt: " + text.toLocal8Bit().toStdString());
    return false;
}

// The process-level seam: the box's text lands in the file instead.
bool LogToFile(const char* path, const QString& text) {
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append)) {
        file.write(text.toLocal8Bit());
        file.write("\n");
    }
    return false;
}

bool ShowRealBox(BoxKind kind, const QString& text) {
    const auto box = NewBox(kind, text, QApplication::activeWindow());
    return box->exec() == QMessageBox::Yes;
}

} // namespace

std::unique_ptr<QMessageBox> NewBox(BoxKind kind, const QString& text, QWidget* parent) {
    static constexpr struct {
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    } kLooks[] = {{QMessageBox::Information, QMessageBox::Ok},
                  {QMessageBox::Critical, QMessageBox::Ok},
                  {QMessageBox::Question, QMessageBox::Yes | QMessageBox::No}};
    const auto& look = kLooks[static_cast<int>(kind)];
    auto box = std::make_unique<QMessageBox>(look.icon, QCoreApplication::applicationName(), text, look.buttons, parent);
    // The window font's underscore is drawn below the font's descent. The
    // label is as high as its lines, and a selectable label clips its text
    // to exactly that: on the last line, with no line beneath to spill
    // into, the underscores were cut off ("MV TEXT VIEWER" for
    // MV_TEXT_VIEWER). In such a font the label is plain, unclipped text
    // with the room below.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        const QFontMetrics metrics(label->font());
        const int below = metrics.boundingRect(QChar(u'_')).bottom() + 1 - metrics.descent();
        if (below > 0) {
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setContentsMargins(0, 0, 0, below);
        }
    }
    return box;
}

bool ShowBox(BoxKind kind, const QString& text) {
    if (Hook()) return Hook()(kind, text);
    if (boxesRefused) return ToSystemLog(text);
    if (const char* log = std::getenv("MV_MESSAGE_LOG"); log && *log) return LogToFile(log, text);
    // Without a screen (the watchdog's unattended client, on the minimal
    // platform, or on the offscreen one) nobody could close a box, and a
    // modal box would stop the cycles for good: the text goes to the system
    // log instead, and a question is answered No.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("minimal") || platform == QLatin1String("offscreen")) return ToSystemLog(text);
    return ShowRealBox(kind, text);
}

QString FromLocalBytes(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void ShowMessageBox(const std::string& text) { ShowBox(BoxKind::Information, FromLocalBytes(text)); }

void ShowErrorBox(const QString& text) { ShowBox(BoxKind::Error, text); }

bool AskYesNo(const std::string& text) { return ShowBox(BoxKind::Question, FromLocalBytes(text)); }

void RefuseBoxes() { boxesRefused = true; }

BoxHook SetBoxHook(BoxHook hook) {
    BoxHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

} // namespace mv
