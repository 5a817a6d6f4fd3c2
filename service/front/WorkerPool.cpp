/*
 * Threads sleep on `wake_` until a job or the end comes, while drain() sleeps on `idle_`. The
 * queue, `running_` and `ending_` are guarded by `mutex_`.
 */
#include "front/WorkerPool.h"

WorkerPool::WorkerPool(unsigned threads)
{
    for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i)
        threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
}

void WorkerPool::submit(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::drain()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void WorkerPool::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        // An empty queue here means `ending_` is set; jobs still queued are run first.
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Counted before unlocking, so drain() cannot take a popped job for a finished one.
        ++running_;
        lock.unlock();
        job();
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0)
            idle_.notify_all();
    }
}
