#include "platform/background_moves.h"

#include "platform/local_files.h"

namespace mv {

BackgroundMoves::BackgroundMoves() : worker_([this] { Work(); }) {}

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
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return result;
}

void BackgroundMoves::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job.done.set_value(MoveFileDurably(job.source, job.target));
        lock.lock();
    }
}

} // namespace mv
