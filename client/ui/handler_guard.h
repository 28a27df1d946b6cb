#pragma once
// A failure that escapes an event handler (a timer tick, a click, the
// window's creation) is shown in the error box and the event loop goes on:
// one failed action must not end the program, and the user learns of it.
// Qt must never see an exception unwind through its frames, so every
// handler body runs inside GuardHandler (or is connected through Guarded);
// TApplication::notify is the last line for virtual event handlers that
// escaped both.

#include <QApplication>
#include <concepts>
#include <functional>
#include <string>
#include <utility>

namespace mv {

// The error box's text: the message with a full stop added, unless it
// already ends with one.
QString ErrorBoxText(const std::string& message);

// Shows the exception being handled; call only inside a catch block.
void ReportCurrentException();

// Runs the handler; true when it ended without an exception.
bool GuardHandler(const std::function<void()>& handler);

// Wraps a slot for connect(): exceptions stop at the wrapper. The requires
// clause lets Qt find how many signal arguments the slot takes.
template <class F>
auto Guarded(F f) {
    return [f = std::move(f)]<class... A>(A&&... args) requires std::invocable<const F&, A...> {
        try {
            f(std::forward<A>(args)...);
        } catch (...) {
            ReportCurrentException();
        }
    };
}

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace mv
