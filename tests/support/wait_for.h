#pragma once
// Polls a condition until it holds or the limit has passed; true when it
// held. For tests that watch another process's files or logs.
#include <chrono>
#include <functional>
#include <thread>

namespace mv::test {

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace mv::test
