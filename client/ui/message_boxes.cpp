#include "client/ui/message_boxes.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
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

// A box nobody can answer: its text is kept in the system log.
bool ToSystemLog(const QString& text) {
    syslog(LOG_WARNING, "Marvolt: %s", text.toLocal8Bit().constData());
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
    QWidget* parent = QApplication::activeWindow();
    const QString title = QCoreApplication::applicationName();
    switch (kind) {
    case BoxKind::Information:
        QMessageBox::information(parent, title, text);
        return false;
    case BoxKind::Error:
        QMessageBox::critical(parent, title, text);
        return false;
    case BoxKind::Question:
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    return false;
}

} // namespace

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
