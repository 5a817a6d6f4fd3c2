/*
 * Runs callbacks from a QTimer, but holds back a tick that falls due during a modal session until
 * the session is over. Normal timeouts and late ticks both go through fellDue(), which checks for
 * a session each time before it calls fire(). A held tick registers an end handler, and that
 * handler posts the next fellDue(). The application object is the parent of each timer made here;
 * an invalidated timer is deleted once control is back in the event loop.
 */
#include "platform/gui/Timer.h"

#include "platform/gui/ModalSession.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

namespace platform {

namespace {

class EventLoopTimer final : public QObject, public Timer {
public:
    EventLoopTimer(double seconds, Callback callback, bool repeats)
        : QObject(QCoreApplication::instance())
        , callback_(std::move(callback))
        , interval_(seconds)
        , repeats_(repeats)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(!repeats);
        // Rounded to whole milliseconds, with negative values taken as 0: 0.25 gives 250 and -1
        // gives 0, while timeInterval() still returns -1.
        timer_.setInterval(std::chrono::milliseconds(std::llround(std::max(seconds, 0.0) * 1000.0)));
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { fellDue(); });
        timer_.start();
    }

    ~EventLoopTimer() override
    {
        // The end handler captures this, so it must not outlive the timer.
        if (endHandlerId_)
            ModalSession::removeEndHandler(endHandlerId_);
    }

    void invalidate() override
    {
        if (!valid_)
            return;
        valid_ = false;
        timer_.stop();
        if (endHandlerId_)
            ModalSession::removeEndHandler(std::exchange(endHandlerId_, 0));
        // The tick that invalidates may still be running.
        deleteLater();
    }

    bool isValid() const override { return valid_; }
    double timeInterval() const override { return interval_; }
    bool repeats() const override { return repeats_; }

private:
    void fellDue()
    {
        if (ModalSession::isActive()) {
            holdTick();
            return;
        }
        fire();
    }

    // Several ticks missed during one session still give a single late tick.
    void holdTick()
    {
        if (endHandlerId_)
            return;
        endHandlerId_ = ModalSession::addEndHandler([this] {
            // Clearing the id lets the tick be held again if another session is up when the posted
            // call runs.
            ModalSession::removeEndHandler(std::exchange(endHandlerId_, 0));
            // Not inside whatever ended the session: through the event loop.
            QMetaObject::invokeMethod(
                this, [this] { fellDue(); }, Qt::QueuedConnection);
        });
    }

    void fire()
    {
        // Turns away a posted tick that arrives after invalidate(), and one that falls due while
        // the callback is running an event loop of its own; that tick is dropped, not made up for.
        if (!valid_ || running_)
            return;
        running_ = true;
        callback_(*this);
        running_ = false;
        if (!repeats_)
            invalidate();
    }

    QTimer timer_;
    Callback callback_;
    double interval_;
    bool repeats_;
    bool valid_ = true;
    bool running_ = false;
    int endHandlerId_ = 0;
};

class EventLoopTimerScheduler final : public TimerScheduler {
public:
    Timer &scheduleTimer(double seconds, Timer::Callback callback, bool repeats) override
    {
        return *new EventLoopTimer(seconds, std::move(callback), repeats);
    }
};

} // namespace

Timer &Timer::scheduledTimerWithTimeInterval(double seconds, Callback callback, bool repeats)
{
    return TimerScheduler::shared().scheduleTimer(seconds, std::move(callback), repeats);
}

TimerScheduler &TimerScheduler::realInstance()
{
    static EventLoopTimerScheduler scheduler;
    return scheduler;
}

template class SharedService<TimerScheduler>;

} // namespace platform
