#include "CapturedOutput.h"
#include "TolvaUtils.h"
#include "TolvaUtils_p.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(TolvaSleep_ms, SplitsIntoSecondsAndNanoseconds)
{
    struct Case {
        uint32_t milliseconds;
        time_t seconds;
        long nanoseconds;
    };
    const Case cases[] = {
        {1500, 1, 500000000}, {999, 0, 999000000}, {1000, 1, 0}, {0, 0, 0}, {4294967295u, 4294967, 295000000},
    };
    for (const Case &c : cases) {
        const timespec interval = TolvaSleepInterval(c.milliseconds);
        EXPECT_EQ(interval.tv_sec, c.seconds) << c.milliseconds;
        EXPECT_EQ(interval.tv_nsec, c.nanoseconds) << c.milliseconds;
    }
    TolvaSleep_ms(0);
}

namespace {

// Puts the limits on open files back as they were.
class SavedFileLimits {
public:
    SavedFileLimits() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~SavedFileLimits() { setrlimit(RLIMIT_NOFILE, &saved_); }
    const rlimit &saved() const { return saved_; }

private:
    rlimit saved_{};
};

// Runs `body` in a child process and returns its exit status, so that limits
// it changes never touch this process.
int exitStatusInChild(int (*body)())
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

} // namespace

TEST(MaximumFiles, RoundTrip)
{
    SavedFileLimits limits;
    const rlim_t current = std::min(limits.saved().rlim_cur, limits.saved().rlim_max);
    ASSERT_GT(current, rlim_t(64));
    const int32_t lower = int32_t(std::min<rlim_t>(current - 1, 1u << 20));

    ASSERT_EQ(SetMaximumFiles(lower), 0);
    int32_t read = 0;
    ASSERT_EQ(GetMaximumFiles(&read), 0);
    EXPECT_EQ(read, lower);
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, rlim_t(lower)) << "the soft limit is set too";
}

TEST(MaximumFiles, ErrorNumberAndUntouchedLimit)
{
    // Above the system's ceiling (and, without privileges, above the hard
    // limit) setrlimit refuses; the limit read afterwards is the old one.
    const int status = exitStatusInChild([] {
        int32_t before = 0;
        GetMaximumFiles(&before);
        const int error = SetMaximumFiles(INT32_MAX);
        int32_t after = 0;
        GetMaximumFiles(&after);
        if (error != EPERM)
            return 1;
        return after == before ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

TEST(MaximumFiles, UnlimitedReadsAsMinusOne)
{
    const int status = exitStatusInChild([] {
        if (SetMaximumFiles(-1) != 0)
            return 3; // this system does not allow an unlimited number of open files
        int32_t read = 0;
        return GetMaximumFiles(&read) == 0 && read == -1 ? 0 : 1;
    });
    if (status == 3)
        GTEST_SKIP() << "the limit on open files cannot be made unlimited here (setrlimit refuses RLIM_INFINITY)";
    EXPECT_EQ(status, 0);
}

namespace {

int failingTimeOfDay(timeval *)
{
    return -1;
}

int failingResourceUsage(rusage *)
{
    return -1;
}

double secondsOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

// One test for the whole life of the saved sample, which nothing resets.
TEST(GetProcessCPUUsage, SampleLifecycle)
{
    using namespace TolvaUtilsDetail;
    {
        CapturedOutput error(stderr);
        EXPECT_EQ(processCPUUsage({failingTimeOfDay, systemCPUUsageSources().resourceUsage}), -1.0);
        EXPECT_EQ(processCPUUsage({systemCPUUsageSources().timeOfDay, failingResourceUsage}), -1.0);
        EXPECT_EQ(error.text(), QByteArray("getrusage caused error\ngetrusage caused error\n"));
    }
    EXPECT_EQ(GetProcessCPUUsage(), 0.0) << "the first successful call";

    // A busy loop of this one thread; the share it should see is measured
    // alongside with the process CPU clock, so a loaded machine does not matter.
    const double cpuStart = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    const double wallStart = secondsOf(CLOCK_REALTIME);
    GetProcessCPUUsage(); // the sample the busy loop is measured from
    volatile uint64_t spin = 0;
    while (secondsOf(CLOCK_REALTIME) - wallStart < 0.3)
        spin = spin + 1;
    const double usage = GetProcessCPUUsage();
    const double expected = (secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / (secondsOf(CLOCK_REALTIME) - wallStart);
    EXPECT_NEAR(usage, expected, 0.15);
    EXPECT_GT(usage, 0.0);

    // A failure leaves the sample alone: the next call measures from the last good one.
    const double sampledAt = secondsOf(CLOCK_REALTIME);
    const double cpuAtSample = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    while (secondsOf(CLOCK_REALTIME) - sampledAt < 0.15)
        spin = spin + 1;
    {
        CapturedOutput error(stderr);
        EXPECT_EQ(processCPUUsage({failingTimeOfDay, systemCPUUsageSources().resourceUsage}), -1.0);
    }
    while (secondsOf(CLOCK_REALTIME) - sampledAt < 0.3)
        spin = spin + 1;
    const double afterFailure = GetProcessCPUUsage();
    const double expectedAfterFailure =
        (secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpuAtSample) / (secondsOf(CLOCK_REALTIME) - sampledAt);
    EXPECT_NEAR(afterFailure, expectedAfterFailure, 0.15);
}
