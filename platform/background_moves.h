#pragma once
// Durable moves (MoveFileDurably) done on a thread of their own, so that
// the caller can go on with other work, a download above all, while the
// disk writes the files out. The moves queued while the thread is busy go
// to disk together, at about the cost of one.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace mv {

class BackgroundMoves {
public:
    BackgroundMoves();
    // Waits for every move given: none is left half done.
    ~BackgroundMoves();
    BackgroundMoves(const BackgroundMoves&) = delete;
    BackgroundMoves& operator=(const BackgroundMoves&) = delete;

    // Queues the move of source to target; the future holds what
    // MoveFileDurably returned for it.
    std::future<bool> Move(std::string source, std::string target);

private:
    struct Job {
        std::string source;
        std::string target;
        std::promise<bool> done;
    };
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool closing_ = false;
    std::thread worker_;
};

} // namespace mv
