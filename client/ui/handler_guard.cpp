/*
 * Turns an exception that escapes a handler into an error box and lets the caller go on.
 * GuardHandler and TApplication::notify catch everything and pass it to ReportCurrentException.
 */
#include "client/ui/handler_guard.h"

#include "client/ui/message_boxes.h"

#include <exception>

namespace mv {

QString ErrorBoxText(const std::string& message) {
    QString text = FromLocalBytes(message);
    if (!text.endsWith(u'.')) text += u'.';
    return text;
}

void ReportCurrentException() {
    try {
        // Rethrowing the active exception lets the catch clauses tell a std::exception, with its
        // message, from any other throw.
        throw;
    } catch (const std::exception& e) {
        ShowErrorBox(ErrorBoxText(e.what()));
    } catch (...) {
        ShowErrorBox(ErrorBoxText("Unknown error"));
    }
}

bool GuardHandler(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

} // namespace mv
