/*
 * Process helpers that pack version texts, look up language codes, sleep, write debug lines,
 * handle the open-file limit and measure processor use. They work independently of each other, and
 * only the processor measurement keeps state: processCPUUsage holds the last sample in static
 * variables, so each result depends on the call before it.
 */
#include "TolvaUtils.h"
#include "TolvaUtils_p.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/LossyCString.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <unistd.h>

using namespace platform;

namespace {

// atoi's reading (blanks, one sign, decimal digits), saturated to the 32-bit
// range the way strtol saturates, since atoi leaves overflow undefined.
int32_t readComponent(const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The limit is 2147483648, one above the largest int32_t, so that "-2147483648" keeps its full
    // magnitude until the sign is applied; without a minus the final clamp brings it down to
    // 2147483647. Capping after every digit also keeps the multiplication by 10 far inside 64
    // bits, however long the text is.
    constexpr int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min(value * 10 + (*p - '0'), limit);
    if (negative)
        value = -value;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

int64_t microsecondsBetween(const timeval &later, const timeval &earlier)
{
    return (int64_t(later.tv_sec) - int64_t(earlier.tv_sec)) * 1000000
        + (int64_t(later.tv_usec) - int64_t(earlier.tv_usec));
}

} // namespace

uint32_t TolvaVersionIntFromString(const std::optional<QString> &version)
{
    if (!version || version->isEmpty())
        return 0;
    const QByteArray cString = lossyCString(*version);
    char buffer[32];
    // With the buffer zeroed and at most 31 bytes copied, a terminator always remains for strchr
    // and readComponent.
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, cString.constData(), std::min<size_t>(std::strlen(cString.constData()), sizeof buffer - 1));

    uint32_t packed = 0;
    char *component = buffer;
    for (int index = 0; index < 4; ++index) {
        // The fourth component is not split: a further "." ends it like any non-digit.
        char *dot = index < 3 ? std::strchr(component, '.') : nullptr;
        if (dot)
            *dot = '\0';
        // The shifts are 24, 16, 8 and 0, so "2.5" gives 0x02000000 | 0x00050000 = 0x02050000. The
        // mask keeps a component out of its neighbours' bytes: "300" is 0x12C and leaves 0x2C.
        packed |= (uint32_t(readComponent(component)) & 0xFFu) << (24 - 8 * index);
        if (!dot)
            break;
        component = dot + 1;
    }
    return packed;
}

QString TolvaLanguageCodeForEnglishName(const QString &englishName)
{
    return Bundle::mainBundle().localizedStringForKey(englishName, QStringLiteral(""), QStringLiteral("EnglishToISO"));
}

timespec TolvaSleepInterval(uint32_t milliseconds)
{
    timespec interval{};
    interval.tv_sec = time_t(milliseconds / 1000u);
    // The remainder is at most 999, so the product stays below the 1000000000 at which nanosleep
    // rejects it, and fits 32 bits: 1500 ms gives 1 s and 500000000 ns.
    interval.tv_nsec = long((milliseconds % 1000u) * 1000000u);
    return interval;
}

void TolvaSleep_ms(uint32_t milliseconds)
{
    const timespec interval = TolvaSleepInterval(milliseconds);
    nanosleep(&interval, nullptr);
}

bool TolvaUtilsDetail::debugLogIsOn()
{
    return UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("TLDebug"));
}

void TolvaUtilsDetail::writeDebugLine(const QString &format, const QString &message)
{
    char stamp[256];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // A result of 0 leaves the buffer's contents unspecified, so it is emptied before printf reads
    // it.
    if (strftime(stamp, 255, "%Y-%m-%d %T", &local) == 0)
        stamp[0] = '\0';
    std::printf("%s Tolva[%d] DEBUG ", stamp, int(getpid()));
    // Only the format's own last character decides the line's end; an empty
    // format has none, and the line gets its line feed from puts.
    const QByteArray text = message.toUtf8();
    if (!format.isEmpty() && format.back() == QLatin1Char('\n'))
        std::printf("%s", text.constData());
    else
        std::puts(text.constData());
}

int SetMaximumFiles(int32_t limit)
{
    rlimit limits{};
    limits.rlim_cur = rlim_t(int64_t(limit));
    // The hard limit moves too: once lowered, an unprivileged process cannot raise it again.
    limits.rlim_max = limits.rlim_cur;
    return setrlimit(RLIMIT_NOFILE, &limits) == 0 ? 0 : errno;
}

int GetMaximumFiles(int32_t *limit)
{
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return errno;
    *limit = int32_t(uint32_t(limits.rlim_max & 0xFFFFFFFFu));
    return 0;
}

TolvaUtilsDetail::CPUUsageSources TolvaUtilsDetail::systemCPUUsageSources()
{
    return {
        [](timeval *now) { return gettimeofday(now, nullptr); },
        [](rusage *usage) { return getrusage(RUSAGE_SELF, usage); },
    };
}

double TolvaUtilsDetail::processCPUUsage(const CPUUsageSources &sources)
{
    static timeval last_tv{};
    static rusage last_rusage{};

    timeval now{};
    rusage usage{};
    // Returning before the sample is saved keeps the old one, so the next successful call measures
    // across the failed one.
    if (sources.timeOfDay(&now) < 0 || sources.resourceUsage(&usage) == -1) {
        std::fwrite("getrusage caused error\n", 1, 23, stderr);
        return -1.0;
    }
    double result = 0.0;
    // Zero seconds marks that no sample has been saved yet.
    if (last_tv.tv_sec > 0) {
        // 64-bit differences, so that intervals beyond 35 minutes stay right.
        const int64_t user = microsecondsBetween(usage.ru_utime, last_rusage.ru_utime);
        const int64_t system = microsecondsBetween(usage.ru_stime, last_rusage.ru_stime);
        // 1.5 s of user and 0.5 s of system time over 4 s give 0.5; several busy threads can push
        // the share above 1.0.
        const int64_t elapsed = microsecondsBetween(now, last_tv);
        // No time passed, or the clock was set back: there is no share to give.
        if (elapsed > 0)
            result = double(user + system) / double(elapsed);
    }
    // Saved even when no share was computed, so after the clock is set back the next call measures
    // from the new time.
    last_tv = now;
    last_rusage = usage;
    return result;
}

double GetProcessCPUUsage()
{
    return TolvaUtilsDetail::processCPUUsage(TolvaUtilsDetail::systemCPUUsageSources());
}
