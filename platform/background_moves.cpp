/*
 * Queued moves run in batches on one worker thread: Move adds a job and wakes the worker once a
 * round is full, Flush wakes it for whatever is queued, and the destructor sets closing_ so the
 * worker drains the queue and exits.
 */
#include "platform/background_moves.h"

#include "platform/local_files.h"

namespace mv {

BackgroundMoves::BackgroundMoves(std::size_t round) : round_(round), worker_([this] { Work(); }) {}

BackgroundMoves::~BackgroundMoves() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

std::future<bool> BackgroundMoves::Move(std::string source, std::string target) {
    Job job{std::move(source), std::move(target), {}};
    std::future<bool> result = job.done.get_future();
    bool full = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        full = jobs_.size() >= round_;
    }
    if (full) wake_.notify_one();
    return result;
}

void BackgroundMoves::Flush() {
    {
        std::lock_guard lock(mutex_);
        flushing_ = true;
    }
    wake_.notify_one();
}

void BackgroundMoves::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] {
            return closing_ || jobs_.size() >= round_ || (flushing_ && !jobs_.empty());
        });
        // An empty queue after the wait ends the worker; while closing, earlier passes take every
        // remaining batch first.
        if (jobs_.empty()) return;
        std::deque<Job> batch;
        batch.swap(jobs_);
        flushing_ = false;
        // The lock is released during the disk work, so Move can keep queueing new jobs meanwhile.
        lock.unlock();
        std::vector<FileMove> moves;
        for (const Job& job : batch) moves.push_back({job.source, job.target});
        const std::vector<bool> moved = MoveFilesDurably(moves);
        // Each promise is set from moved by its index in batch.
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done.set_value(moved[i]);
        lock.lock();
    }
}

} // namespace mv
