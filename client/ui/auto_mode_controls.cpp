/*
 * Passes each AutoModeControls call straight to the window's timer, start button, log list or
 * trace list, and keeps no state of its own. Every call dereferences a pointer given to the
 * constructor.
 */
#include "client/ui/auto_mode_controls.h"

#include "client/ui/list_box.h"
#include "client/ui/window_timer.h"

#include <QPushButton>

namespace mv {

bool WindowAutoModeControls::CycleTimerEnabled() const { return timer_->Enabled(); }

void WindowAutoModeControls::SetCycleTimerEnabled(bool enabled) { timer_->SetEnabled(enabled); }

void WindowAutoModeControls::SetCycleTimerInterval(long long milliseconds) { timer_->SetInterval(milliseconds); }

void WindowAutoModeControls::SetStartButtonEnabled(bool enabled) { button_->setEnabled(enabled); }

void WindowAutoModeControls::SetStartButtonCaption(const std::string& caption) {
    // The caption's bytes are read in the system's local 8-bit encoding, not as UTF-8.
    button_->setText(QString::fromLocal8Bit(caption.c_str()));
}

int WindowAutoModeControls::LogLineCount() const { return log_->Count(); }
void WindowAutoModeControls::ClearLog() { log_->Clear(); }
int WindowAutoModeControls::TraceLineCount() const { return trace_->Count(); }
void WindowAutoModeControls::ClearTrace() { trace_->Clear(); }

} // namespace mv
