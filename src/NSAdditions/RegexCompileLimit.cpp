#include "RegexCompileLimit_p.h"

#include <QByteArrayView>

#include <optional>
#include <utility>
#include <vector>

// The C library's compiler copies a repeated part once for each "+" and up
// to n times for a bound, and then relates every node to every other one it
// can reach without input, so stacked or nested repetitions cost time and
// memory exponentially ("a*" and 11 "+" take seconds and 250 MB, 22 "+"
// gigabytes). expressionSize estimates the nodes the compiler makes: one per
// character, bracket expression or escape, groups as their content plus one,
// "*" and "?" one more, "+" twice the part plus one, a bound {m,n} n times
// the part plus one. Anchors ("^", "$", "\b", "\<" and the like) and
// repetitions of parts that can match nothing multiply the work once more,
// about threefold each ("\b()*" twelve times takes 20 s), so there may be
// at most 12 repetitions and anchors together. A pattern over any of the
// limits is refused as too big.
namespace {

constexpr qsizetype maxPatternBytes = 1024;
constexpr double maxExpressionSize = 1024;
constexpr int maxRepetitionsAndAnchors = 12;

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

// The largest number of a bound "{m}", "{m,}" or "{m,n}" at `open` (for
// "{m,}" one more than m), and the index past it; nullopt when none stands there.
std::optional<std::pair<double, qsizetype>> boundAt(const QByteArray &pattern, qsizetype open)
{
    double largest = 0;
    double number = 0;
    bool digits = false;
    bool comma = false;
    for (qsizetype i = open + 1; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c >= '0' && c <= '9') {
            number = qMin(number * 10 + (c - '0'), maxExpressionSize * 2);
            largest = qMax(largest, number);
            digits = true;
        } else if (c == ',' && !comma) {
            comma = true;
            number = 0;
        } else if (c == '}' && digits) {
            const bool openEnded = comma && pattern[i - 1] == ',';
            return std::pair(openEnded ? largest + 1 : largest, i + 1);
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

double expressionSize(const QByteArray &pattern)
{
    // Per open group: the size of what is complete, and of the last part,
    // which a following repetition applies to.
    struct Level {
        double done = 0;
        double last = 0;
    };
    std::vector<Level> levels(1);
    int repetitionsAndAnchors = 0;
    const auto startPart = [&](double size) {
        levels.back().done += levels.back().last;
        levels.back().last = size;
    };
    for (qsizetype i = 0; i < pattern.size();) {
        Level &level = levels.back();
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size() && QByteArrayView("bB<>`'").contains(pattern[i + 1]))
                ++repetitionsAndAnchors;
            startPart(1);
            i += 2;
        } else if (c == '[') {
            startPart(1);
            i = bracketEnd(pattern, i);
        } else if (c == '(') {
            levels.emplace_back();
            ++i;
        } else if (c == ')' && levels.size() > 1) {
            const double group = levels.back().done + levels.back().last + 1;
            levels.pop_back();
            startPart(group);
            ++i;
        } else if (c == '|') {
            startPart(0);
            ++i;
        } else if (c == '*' || c == '?') {
            level.last += 1;
            ++repetitionsAndAnchors;
            ++i;
        } else if (c == '+') {
            level.last = level.last * 2 + 1;
            ++repetitionsAndAnchors;
            ++i;
        } else if (const auto bound = c == '{' ? boundAt(pattern, i) : std::nullopt) {
            level.last = level.last * qMax(bound->first, 1.0) + 1;
            ++repetitionsAndAnchors;
            i = bound->second;
        } else {
            if (c == '^' || c == '$')
                ++repetitionsAndAnchors;
            startPart(1);
            ++i;
        }
        if (levels.back().done + levels.back().last > maxExpressionSize || repetitionsAndAnchors > maxRepetitionsAndAnchors)
            return maxExpressionSize + 1;
    }
    double size = 0;
    for (const Level &level : levels)
        size += level.done + level.last;
    return size;
}

} // namespace

bool exceedsRegexCompileLimit(const QByteArray &pattern)
{
    return pattern.size() > maxPatternBytes || expressionSize(pattern) > maxExpressionSize;
}

