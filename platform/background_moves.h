#pragma once
// Durable moves (MoveFilesDurably) done on a thread of their own, so that
// the caller can go on with other work, a download above all, while the
// disk writes the files out. The moves go to disk in rounds of `round`
// files, at about the cost of one each (a journal commit is the price of
// a flush, whatever it holds), or sooner when the caller waits for one.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace mv {

class BackgroundMoves {
public:
    explicit BackgroundMoves(std::size_t round);
    // Waits for every move given: none is left half done.
    ~BackgroundMoves();
    BackgroundMoves(const BackgroundMoves&) = delete;
    BackgroundMoves& operator=(const BackgroundMoves&) = delete;

    // Queues the move of source to target; the future holds true once
    // the file is on disk under its new name, false when it was not moved.
    std::future<bool> Move(std::string source, std::string target);
    // Starts the moves queued so far without waiting for a whole round:
    // for a caller about to wait for one of them.
    void Flush();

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
    const std::size_t round_;
    bool flushing_ = false;
    bool closing_ = false;
    std::thread worker_;
};

} // namespace mv
