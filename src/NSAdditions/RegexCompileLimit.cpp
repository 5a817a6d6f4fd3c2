#include "NSAdditions/RegexCompileLimit_p.h"

#include <QByteArrayView>
#include <QHash>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <regex.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The C library's compiler copies a repeated part once for each "+" and up to
// n times for a bound, and then works out, for every node, every node it can
// reach without reading input. Parts that can match nothing, repeated, and
// anchors among them, can make that work grow exponentially ("a*" and 11 "+"
// take 0.9 s and 260 MB, "\b()*" twelve times 12 s), while most such
// patterns ("a**", "(a|)+", "^a?b?...m?$") compile in well under a
// millisecond. No estimate short of the compiler's own work tells them apart,
// so a pattern that is not plainly cheap is compiled on trial in a child
// process that may spend only so much; the estimate below only spares the
// ordinary patterns that trip. It calls a pattern plainly cheap unless
// - it is longer than maxPatternBytes;
// - it repeats a part that can match nothing ("a**", "()*", "(a|)+", "(^)?");
// - it has more than maxRepetitionsAndAnchors repetitions ("*", "+", "?",
//   bounds) and anchors ("^", "$", "\b", "\B", "\<", "\>", "\`", "\'")
//   together; or
// - its estimated node count exceeds maxNodes: one per character, bracket
//   expression or escape, a group its content plus one, "*" and "?" one more,
//   "+" twice the part plus one, a bound {m,n} n times the part plus one.
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// What a trial compile may spend beyond what the process already holds.
constexpr rlim_t trialMemoryBytes = 64 * 1024 * 1024;
constexpr suseconds_t trialProcessorMicroseconds = 500 * 1000;
// How many tried patterns are remembered before the memory starts afresh.
constexpr qsizetype kTriedPatterns = 256;
// Against a child that waits rather than computes (it should never).
constexpr unsigned trialWallSeconds = 10;
// The child's exit status: compiled, or this plus the compiler's error. Any
// other end (a signal, a sanitizer's own failure) means it went past a limit.
constexpr int trialCompiled = 0;
constexpr int trialErrorBase = 100;

constexpr qsizetype maxPatternBytes = 1024;
constexpr int maxRepetitionsAndAnchors = 12;
constexpr double maxNodes = 1024;

// The index just past the bracket expression that starts at `open`.
qsizetype bracketEnd(const QByteArray &pattern, qsizetype open)
{
    qsizetype i = open + 1;
    if (i < pattern.size() && pattern[i] == '^')
        ++i;
    if (i < pattern.size() && pattern[i] == ']')
        ++i; // a "]" first is a member
    while (i < pattern.size() && pattern[i] != ']') {
        if (pattern[i] == '[' && i + 1 < pattern.size() && QByteArrayView(":=.").contains(pattern[i + 1])) {
            const char kind = pattern[i + 1];
            i += 2;
            while (i + 1 < pattern.size() && !(pattern[i] == kind && pattern[i + 1] == ']'))
                ++i;
            i += 2;
            continue;
        }
        ++i;
    }
    return qMin(i + 1, pattern.size());
}

struct Bound {
    double least;   // m
    double largest; // n, or m + 1 for "{m,}"
    qsizetype end;  // the index past the "}"
};

// The bound "{m}", "{m,}" or "{m,n}" at `open`; nullopt when none stands there.
std::optional<Bound> boundAt(const QByteArray &pattern, qsizetype open)
{
    double numbers[2] = {0, 0};
    int count = 0;
    bool digits = false;
    for (qsizetype i = open + 1; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c >= '0' && c <= '9') {
            numbers[count] = qMin(numbers[count] * 10 + (c - '0'), maxNodes * 2);
            digits = true;
        } else if (c == ',' && count == 0) {
            count = 1;
        } else if (c == '}' && digits) {
            const bool openEnded = count == 1 && pattern[i - 1] == ',';
            const double largest = openEnded ? numbers[0] + 1 : qMax(numbers[0], numbers[1]);
            return Bound{numbers[0], largest, i + 1};
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool isAnchorEscape(char c)
{
    return QByteArrayView("bB<>`'").contains(c);
}

// One open group while the pattern is read.
struct Level {
    double done = 0;                // nodes of the finished parts
    double last = 0;                // nodes of the last part, which a repetition applies to
    bool lastMatchesNothing = true; // the last part can match the empty string (no part yet: true)
    bool partsMatchNothing = true;  // every finished part of this alternative can
    bool someAlternative = false;   // a finished alternative can match the empty string
};

bool costsTooMuch(const QByteArray &pattern)
{
    std::vector<Level> levels(1);
    int repetitionsAndAnchors = 0;
    const auto startPart = [&](double nodes, bool matchesNothing) {
        Level &level = levels.back();
        level.done += level.last;
        level.partsMatchNothing = level.partsMatchNothing && level.lastMatchesNothing;
        level.last = nodes;
        level.lastMatchesNothing = matchesNothing;
    };
    // A repetition of the last part, which must not be able to match nothing.
    const auto repeat = [&](double nodes, bool matchesNothing) {
        Level &level = levels.back();
        if (level.lastMatchesNothing)
            return false;
        level.last = nodes;
        level.lastMatchesNothing = matchesNothing;
        ++repetitionsAndAnchors;
        return true;
    };

    for (qsizetype i = 0; i < pattern.size();) {
        const char c = pattern[i];
        const double last = levels.back().last;
        bool acceptable = true;
        if (c == '\\') {
            const bool anchor = i + 1 < pattern.size() && isAnchorEscape(pattern[i + 1]);
            const bool backReference = i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9';
            repetitionsAndAnchors += anchor ? 1 : 0;
            startPart(1, anchor || backReference);
            i += 2;
        } else if (c == '[') {
            startPart(1, false);
            i = bracketEnd(pattern, i);
        } else if (c == '(') {
            levels.emplace_back();
            ++i;
        } else if (c == ')' && levels.size() > 1) {
            const Level group = levels.back();
            levels.pop_back();
            startPart(group.done + group.last + 1,
                      group.someAlternative || (group.partsMatchNothing && group.lastMatchesNothing));
            ++i;
        } else if (c == '|') {
            Level &level = levels.back();
            level.someAlternative = level.someAlternative || (level.partsMatchNothing && level.lastMatchesNothing);
            level.done += level.last;
            level.last = 0;
            level.lastMatchesNothing = true;
            level.partsMatchNothing = true;
            ++i;
        } else if (c == '*' || c == '?') {
            acceptable = repeat(last + 1, true);
            ++i;
        } else if (c == '+') {
            acceptable = repeat(last * 2 + 1, false);
            ++i;
        } else if (const std::optional<Bound> bound = c == '{' ? boundAt(pattern, i) : std::nullopt) {
            acceptable = repeat(last * qMax(bound->largest, 1.0) + 1, bound->least == 0);
            i = bound->end;
        } else {
            const bool anchor = c == '^' || c == '$';
            repetitionsAndAnchors += anchor ? 1 : 0;
            startPart(1, anchor);
            ++i;
        }
        if (!acceptable || repetitionsAndAnchors > maxRepetitionsAndAnchors
            || levels.back().done + levels.back().last > maxNodes)
            return true;
    }
    double nodes = 0;
    for (const Level &level : levels)
        nodes += level.done + level.last;
    return nodes > maxNodes;
}

// The process's address space in bytes, from /proc; 0 when it cannot be read.
rlim_t addressSpaceBytes()
{
    unsigned long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs in the forked child: only async-signal-safe calls besides the compile,
// which is the one thing the child is for.
[[noreturn]] void compileOnTrial(const char *pattern, int flags, rlim_t memoryLimit)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A sanitizer's allocator that meets the limit reports and symbolizes for
    // seconds instead of failing the allocation; there the processor time
    // alone bounds the trial, which such an allocator makes slower anyway.
    if (memoryLimit > 0 && !kUnderAddressSanitizer) {
        const rlimit memory{memoryLimit, memoryLimit};
        setrlimit(RLIMIT_AS, &memory);
    }
    for (const int signal : {SIGPROF, SIGALRM}) {
        std::signal(signal, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
    }
    const itimerval processor{{0, 0}, {0, trialProcessorMicroseconds}};
    setitimer(ITIMER_PROF, &processor, nullptr);
    alarm(trialWallSeconds);
    regex_t expression;
    const int status = regcomp(&expression, pattern, flags);
    _exit(status == 0 ? trialCompiled : trialErrorBase + status);
}

} // namespace

namespace {
int compileStatusOnTrial(const QByteArray &pattern, int flags);
} // namespace

bool regexIsPlainlyCheap(const QByteArray &pattern)
{
    return pattern.size() <= maxPatternBytes && !costsTooMuch(pattern);
}

int regexCompileStatusWithinLimits(const QByteArray &pattern, int flags)
{
    if (regexIsPlainlyCheap(pattern))
        return 0;
    // A pattern is tried once per process: a substitution over many texts
    // asks for the same one again and again.
    static std::mutex triedMutex;
    static QHash<QByteArray, int> tried;
    const QByteArray key = QByteArray::number(flags) + ':' + pattern;
    {
        std::lock_guard<std::mutex> lock(triedMutex);
        if (const auto found = tried.constFind(key); found != tried.constEnd())
            return *found;
    }
    const int status = compileStatusOnTrial(pattern, flags);
    // No child could be made: that says nothing of the pattern.
    if (status == REG_ESPACE)
        return status;
    std::lock_guard<std::mutex> lock(triedMutex);
    if (tried.size() >= kTriedPatterns)
        tried.clear();
    tried.insert(key, status);
    return status;
}

namespace {

int compileStatusOnTrial(const QByteArray &pattern, int flags)
{
    // Measured before the fork: the child must not read files.
    const rlim_t current = addressSpaceBytes();
    const rlim_t memoryLimit = current > 0 ? current + trialMemoryBytes : 0;
    const pid_t child = fork();
    if (child < 0)
        return REG_ESPACE;
    if (child == 0)
        compileOnTrial(pattern.constData(), flags, memoryLimit);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status))
        return REG_ESIZE; // stopped at a limit
    const int exitStatus = WEXITSTATUS(status);
    if (exitStatus == trialCompiled)
        return 0;
    const int code = exitStatus - trialErrorBase;
    // Out of memory in the child means past its share.
    return code <= 0 || code == REG_ESPACE ? REG_ESIZE : code;
}

} // namespace
