/*
 * Keeps the enabled flag and the interval itself, and after every change lets Apply start or stop
 * the inner QTimer.
 */
#include "client/ui/window_timer.h"

#include <algorithm>
#include <climits>

namespace mv {

TTimer::TTimer(QObject* parent, long long intervalMs) : QObject(parent), interval_(intervalMs) {
    connect(&timer_, &QTimer::timeout, this, &TTimer::timeout);
}

void TTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Apply();
}

void TTimer::SetInterval(long long milliseconds) {
    interval_ = milliseconds;
    Apply();
}

void TTimer::Apply() {
    if (enabled_ && interval_ > 0) {
        // QTimer takes an int, so a larger interval is capped at INT_MAX.
        timer_.start(static_cast<int>(std::min<long long>(interval_, INT_MAX)));
    } else {
        timer_.stop();
    }
}

} // namespace mv
