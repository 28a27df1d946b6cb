#pragma once
// The clean-up of an action that must run also when the action fails: the
// logs closed, the settings object freed, the timer and buttons enabled.

namespace mv {

// Runs body, then end; end runs also when body fails, and the body's
// failure is the one that goes on (a second failure of end is dropped then).
template <class Body, class End>
void WithEnd(Body body, End end) {
    try {
        body();
    } catch (...) {
        try {
            end();
        } catch (...) {
        }
        throw;
    }
    end();
}

} // namespace mv
