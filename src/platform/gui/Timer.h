#pragma once

#include "platform/foundation/SharedService.h"

#include <functional>

namespace platform {

// A timer on the main event loop. A tick never runs while a ModalSession is
// active; a tick that fell due meanwhile runs once, through the event loop,
// after the session has ended. The scheduler owns its timers.
class Timer {
public:
    using Callback = std::function<void(Timer &timer)>;
    virtual ~Timer() = default;

    // First tick one interval from now; a repeating timer then ticks every
    // interval until it is invalidated, a one-shot timer ticks once.
    static Timer &scheduledTimerWithTimeInterval(double seconds, Callback callback, bool repeats);

    // No further ticks.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    virtual double timeInterval() const = 0;
    virtual bool repeats() const = 0;
};

// Makes the timers; tests put one in its place that lets them fire ticks by hand.
class TimerScheduler : public SharedService<TimerScheduler> {
public:
    virtual ~TimerScheduler() = default;
    virtual Timer &scheduleTimer(double seconds, Timer::Callback callback, bool repeats) = 0;

    static TimerScheduler &realInstance();
};

extern template class SharedService<TimerScheduler>;

} // namespace platform
