/*
 * Runs Timer on the real Qt event loop and counts its ticks, with and without a ModalSession
 * alive. Ticks that fall due during a session are held back and merged into one, which arrives as
 * a posted event after the outermost session ends; that is why the tests call sendPostedEvents()
 * before counting. Repeating timers are invalidated before a test returns, because their callbacks
 * refer to its local counters.
 */
#include "platform/gui/ModalSession.h"
#include "platform/gui/Timer.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Spins the event loop until `done` holds or the loop has run for a while.
template <class Condition>
void spinUntil(Condition done)
{
    // At most 500 rounds of 10 ms, so a condition that never holds fails an expectation after
    // about five seconds instead of hanging the run.
    for (int round = 0; round < 500 && !done(); ++round)
        QTest::qWait(10);
}

TEST(Timer, RepeatingTimerTicksUntilItInvalidatesItself)
{
    int ticks = 0;
    Timer &timer = Timer::scheduledTimerWithTimeInterval(
        0.01,
        [&ticks](Timer &self) {
            if (++ticks == 3)
                self.invalidate();
        },
        true);
    EXPECT_TRUE(timer.isValid());
    EXPECT_DOUBLE_EQ(timer.timeInterval(), 0.01);
    EXPECT_TRUE(timer.repeats());

    spinUntil([&] { return ticks >= 3; });
    QTest::qWait(100); // room for ticks that should not come
    EXPECT_EQ(ticks, 3);
}

TEST(Timer, OneShotTimerTicksOnce)
{
    int ticks = 0;
    Timer::scheduledTimerWithTimeInterval(
        0.01, [&ticks](Timer &) { ++ticks; }, false);
    spinUntil([&] { return ticks >= 1; });
    QTest::qWait(100);
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, TicksThatFallDueDuringAModalSessionRunOnceAfterwards)
{
    int ticks = 0;
    int ticksDuringSession = 0;
    Timer &timer = Timer::scheduledTimerWithTimeInterval(
        0.02,
        [&](Timer &) {
            ++ticks;
            if (ModalSession::isActive())
                ++ticksDuringSession;
        },
        true);

    {
        ModalSession session;
        QTest::qWait(200); // about ten intervals fall due
        EXPECT_EQ(ticks, 0);
    }
    // Not inside whatever ended the session, but through the event loop.
    EXPECT_EQ(ticks, 0);
    // Delivers the held tick without waiting for the next interval, so the count is exactly 1.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(ticksDuringSession, 0);
    timer.invalidate();
}

TEST(Timer, NestedSessionsHoldTicksUntilTheOutermostEnds)
{
    int ticks = 0;
    Timer &timer = Timer::scheduledTimerWithTimeInterval(
        0.02, [&](Timer &) { ++ticks; }, true);
    {
        ModalSession outer;
        {
            ModalSession inner;
            QTest::qWait(80);
        }
        // Would deliver a tick that the end of the inner session had wrongly released.
        QCoreApplication::sendPostedEvents();
        QTest::qWait(80);
        EXPECT_EQ(ticks, 0);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ticks, 1);
    timer.invalidate();
}

TEST(Timer, AnInvalidatedTimerDoesNotRunItsHeldTick)
{
    int ticks = 0;
    Timer &timer = Timer::scheduledTimerWithTimeInterval(
        0.01, [&](Timer &) { ++ticks; }, true);
    {
        ModalSession session;
        QTest::qWait(60);
        // By now a tick is being held; invalidating has to drop it as well as stop later ones.
        timer.invalidate();
    }
    QCoreApplication::sendPostedEvents();
    QTest::qWait(50);
    EXPECT_EQ(ticks, 0);
}

} // namespace
