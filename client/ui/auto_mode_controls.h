/*
 * The automatic mode's control interface implemented on the window's cycle timer, start button,
 * log list and trace list, each reached through a pointer stored by the constructor.
 */
#pragma once
// The window's cycle timer, start button and lists as the automatic mode
// sees them.

#include "client/automatic_mode.h"

class QPushButton;

namespace mv {

class TListBox;
class TTimer;

class WindowAutoModeControls : public AutoModeControls {
public:
    // Only the pointers are stored, and nothing here deletes them, so the window's controls must
    // outlive this object.
    WindowAutoModeControls(TTimer* timer, QPushButton* button, TListBox* log, TListBox* trace)
        : timer_(timer), button_(button), log_(log), trace_(trace) {}

    bool CycleTimerEnabled() const override;
    void SetCycleTimerEnabled(bool enabled) override;
    void SetCycleTimerInterval(long long milliseconds) override;
    void SetStartButtonEnabled(bool enabled) override;
    void SetStartButtonCaption(const std::string& caption) override;
    int LogLineCount() const override;
    void ClearLog() override;
    int TraceLineCount() const override;
    void ClearTrace() override;

private:
    TTimer* timer_;
    QPushButton* button_;
    TListBox* log_;
    TListBox* trace_;
};

} // namespace mv
