#include "client/ui/auto_mode_controls.h"

#include "client/ui/list_box.h"

#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace mv {

// An enabled timer with the interval 0 never fires, as the old window timer
// did; a QTimer would fire at every turn of the event loop instead.
void WindowAutoModeControls::Apply() {
    if (enabled_ && interval_ > 0) {
        timer_->start(static_cast<int>(std::min<long long>(interval_, INT_MAX)));
    } else {
        timer_->stop();
    }
}

void WindowAutoModeControls::SetCycleTimerEnabled(bool enabled) {
    enabled_ = enabled;
    Apply();
}

void WindowAutoModeControls::SetCycleTimerInterval(long long milliseconds) {
    interval_ = milliseconds;
    if (enabled_) Apply();
}

void WindowAutoModeControls::SetStartButtonEnabled(bool enabled) { button_->setEnabled(enabled); }

void WindowAutoModeControls::SetStartButtonCaption(const std::string& caption) {
    button_->setText(QString::fromLocal8Bit(caption.c_str()));
}

int WindowAutoModeControls::LogLineCount() const { return log_->Count(); }
void WindowAutoModeControls::ClearLog() { log_->Clear(); }
int WindowAutoModeControls::TraceLineCount() const { return trace_->Count(); }
void WindowAutoModeControls::ClearTrace() { trace_->Clear(); }

} // namespace mv
