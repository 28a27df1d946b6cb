#pragma once
// A window timer with the old toolkit's two properties: it fires every
// Interval milliseconds while Enabled, and never while the interval is 0 or
// below. A bare QTimer with the interval 0 fires at every turn of the event
// loop instead, and a language file may set any interval (a keep-alive
// timer at 0 sent thousands of NOOPs a second).

#include <QObject>
#include <QTimer>

namespace mv {

class TTimer : public QObject {
    Q_OBJECT

public:
    TTimer(QObject* parent, long long intervalMs);

    bool Enabled() const { return enabled_; }
    // Either setter starts the count afresh while the timer runs.
    void SetEnabled(bool enabled);
    long long Interval() const { return interval_; }
    void SetInterval(long long milliseconds);
    // Enabled with an interval above 0: a tick is coming.
    bool Ticking() const { return timer_.isActive(); }

signals:
    void timeout();

private:
    void Apply();

    QTimer timer_;
    bool enabled_ = false;
    long long interval_;
};

} // namespace mv
