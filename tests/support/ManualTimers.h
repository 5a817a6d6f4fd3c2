#pragma once

#include "platform/gui/Timer.h"

#include <memory>
#include <vector>

// Timers that tick only when a test fires them. Installed for as long as it lives.
class ManualTimers final : public platform::TimerScheduler {
public:
    class ManualTimer final : public platform::Timer {
    public:
        ManualTimer(double seconds, Callback callback, bool repeats)
            : callback_(std::move(callback))
            , interval_(seconds)
            , repeats_(repeats)
        {
        }
        // One tick, as the event loop would deliver it; nothing once invalidated.
        void fire()
        {
            if (!valid_)
                return;
            ++ticks;
            callback_(*this);
            if (!repeats_)
                invalidate();
        }
        void invalidate() override { valid_ = false; }
        bool isValid() const override { return valid_; }
        double timeInterval() const override { return interval_; }
        bool repeats() const override { return repeats_; }

        int ticks = 0;

    private:
        Callback callback_;
        double interval_;
        bool repeats_;
        bool valid_ = true;
    };

    ManualTimers() : override_(*this) {}

    platform::Timer &scheduleTimer(double seconds, platform::Timer::Callback callback, bool repeats) override
    {
        timers.push_back(std::make_unique<ManualTimer>(seconds, std::move(callback), repeats));
        return *timers.back();
    }

    // Fires `timer` until it stops, at most `limit` times; the number of ticks fired.
    static int fireUntilInvalid(ManualTimer &timer, int limit)
    {
        int fired = 0;
        while (timer.isValid() && fired < limit) {
            timer.fire();
            ++fired;
        }
        return fired;
    }

    std::vector<std::unique_ptr<ManualTimer>> timers; // in the order scheduled

private:
    platform::ScopedOverride<platform::TimerScheduler> override_;
};
