#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Bytes that requests may hold in memory at once. A request takes its share
// before it reads its body and gives it back when answered, so that many
// large uploads at once wait their turn instead of adding up.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : free_(bytes), total_(bytes) {}

    // A share of the budget while this lives; empty when none came in time.
    class Share {
    public:
        Share() = default;
        Share(MemoryBudget *budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        ~Share()
        {
            if (budget_)
                budget_->giveBack(bytes_);
        }
        Share(Share &&other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;
        Share &operator=(Share &&) = delete;
        explicit operator bool() const { return budget_ != nullptr; }

    private:
        MemoryBudget *budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Waits up to `patience` for `bytes` (at most the whole budget) to be free.
    Share take(std::size_t bytes, std::chrono::milliseconds patience)
    {
        bytes = bytes < total_ ? bytes : total_;
        std::unique_lock lock(mutex_);
        if (!freed_.wait_for(lock, patience, [&] { return free_ >= bytes; }))
            return {};
        free_ -= bytes;
        return Share(this, bytes);
    }

private:
    void giveBack(std::size_t bytes)
    {
        {
            std::lock_guard lock(mutex_);
            free_ += bytes;
        }
        freed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
    const std::size_t total_;
};
