/*
 * Turns counts per day and version into a chart, and draws that chart as SVG text. dailyChart lays
 * the counts out on a fixed row of days, so that each series has one number for each day, zeros
 * included. dailyChartSvg depends on that: it indexes the counts of each series by the position of
 * the day, adds them up to find the scale, and stacks the bars in the order of the series. Both
 * are free functions without shared state.
 */
#include "pages/Charts.h"

#include "pages/ReportPages.h"
#include "pages/TextDisplay.h"
#include "reports/UtcTime.h"

#include <algorithm>
#include <map>

namespace {

// Fills told apart without colour: solid, hatched one way and the other,
// dotted, crossed, light.
const char *const patternShapes[] = {
    R"(<rect width="6" height="6" fill="#333"/>)",
    R"(<rect width="6" height="6" fill="#fff"/><path d="M0,6 L6,0 M-1,1 L1,-1 M5,7 L7,5" stroke="#333" stroke-width="1.5"/>)",
    R"(<rect width="6" height="6" fill="#fff"/><path d="M0,0 L6,6 M-1,5 L1,7 M5,-1 L7,1" stroke="#333" stroke-width="1.5"/>)",
    R"(<rect width="6" height="6" fill="#fff"/><circle cx="3" cy="3" r="1.4" fill="#333"/>)",
    R"(<rect width="6" height="6" fill="#fff"/><path d="M0,3 L6,3 M3,0 L3,6" stroke="#333" stroke-width="1"/>)",
    R"(<rect width="6" height="6" fill="#bbb"/>)",
};
// Series from this index on have no pattern and get plain grey, both in the bars and in the
// legend.
constexpr size_t patternCount = std::size(patternShapes);

// One decimal is enough for pixels and keeps the SVG short: 18.9333 becomes "18.9". SVG needs a
// point as decimal mark, which printf gives in the default "C" locale.
std::string number(double value)
{
    char text[32] = {};
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

DailyChart dailyChart(const std::vector<DayCount> &counts, const std::string &lastDay, int dayCount, bool byVersion)
{
    DailyChart chart;
    const std::string lastTime = lastDay + "T00:00:00Z";
    // Counts down so that the oldest day comes first: with 3 days up to 2026-01-31, back is 2, 1,
    // 0 and the days are the 29th, 30th and 31st.
    for (int back = dayCount - 1; back >= 0; --back)
        chart.days.push_back(dayBefore(lastTime, back));
    // Maps a label to its index in chart.series. The indices hold only until the series are
    // sorted, so the sort has to come after the last count.
    std::map<std::string, size_t> seriesOf;
    for (const DayCount &count : counts) {
        const auto day = std::find(chart.days.begin(), chart.days.end(), count.day);
        // A count for a day outside the chart is dropped and makes no series, so a version seen
        // only on other days is missing from the legend.
        if (day == chart.days.end())
            continue;
        const std::string label = byVersion ? count.clientVersion : std::string("all versions");
        // emplace leaves an existing entry alone and returns it; only a new label gets the next
        // index and a row of zeros.
        auto [at, added] = seriesOf.emplace(label, chart.series.size());
        if (added)
            chart.series.push_back({label, std::vector<std::int64_t>(chart.days.size(), 0)});
        // Added, not assigned: without byVersion, several versions of one day fall on the same
        // cell.
        chart.series[at->second].counts[static_cast<size_t>(day - chart.days.begin())] += count.reports;
    }
    // The versions in their own order, the newest last (on top).
    std::sort(chart.series.begin(), chart.series.end(), [](const DailySeries &a, const DailySeries &b) {
        return versionSortKey(a.label) < versionSortKey(b.label);
    });
    return chart;
}

std::string dailyChartSvg(const DailyChart &chart, const std::string &title, const std::string &idPrefix, int width,
                          int height)
{
    // A single series needs no legend. With more, three names go in a row of 18 pixels, rounded
    // up: 4 series give (4 + 2) / 3 = 2 rows, 36 pixels.
    const bool legend = chart.series.size() > 1;
    const int legendHeight = legend ? 18 * static_cast<int>((chart.series.size() + 2) / 3) : 0;
    // A small chart (a trend in a table row) keeps only its bars and its highest count.
    const bool small = height < 60;
    const int top = small ? 6 : 14, bottom = small ? 2 : 16, left = small ? 22 : 28;
    // The legend takes its room from the plot, not from the total height; at least 10 pixels stay,
    // so the bars keep a positive scale.
    const int plotHeight = std::max(10, height - top - bottom - legendHeight);
    const int plotWidth = width - left - 4;
    // Starts at 1, not 0, because the bar heights are divided by it; a chart without reports then
    // has an empty plot with 1 as its top mark.
    std::int64_t highest = 1;
    // The scale follows the highest total of a day, not the highest single series, since the bars
    // are stacked.
    for (size_t day = 0; day < chart.days.size(); ++day) {
        std::int64_t total = 0;
        for (const DailySeries &series : chart.series)
            total += series.counts[day];
        highest = std::max(highest, total);
    }
    // Ids count for the whole HTML page, so two charts with the same prefix would share title and
    // patterns.
    const std::string titleId = idPrefix + "-title";
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + std::to_string(width)
        + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " "
        + std::to_string(height) + "\" role=\"img\" aria-labelledby=\"" + titleId + "\">";
    svg += "<title id=\"" + titleId + "\">" + htmlEscape(title) + "</title><defs>";
    for (size_t i = 0; i < std::min(chart.series.size(), patternCount); ++i)
        svg += "<pattern id=\"" + idPrefix + "-p" + std::to_string(i)
            + "\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">" + patternShapes[i] + "</pattern>";
    svg += "</defs>";
    // Axis: the highest day's count at the top, zero at the bottom, the first and last day below.
    const int baseline = top + plotHeight;
    svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(baseline) + "\" x2=\""
        + std::to_string(left + plotWidth) + "\" y2=\"" + std::to_string(baseline) + "\" stroke=\"#333\"/>";
    svg += "<text x=\"" + std::to_string(left - 3) + "\" y=\"" + std::to_string(top + 4)
        + "\" text-anchor=\"end\" font-size=\"10\">" + std::to_string(highest) + "</text>";
    if (!small)
        svg += "<text x=\"" + std::to_string(left - 3) + "\" y=\"" + std::to_string(baseline)
            + "\" text-anchor=\"end\" font-size=\"10\">0</text>";
    if (!chart.days.empty() && !small) {
        svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(baseline + 12) + "\" font-size=\"10\">"
            + chart.days.front().substr(5) + "</text>";
        // The year is cut off: "2026-01-31" is written as "01-31".
        svg += "<text x=\"" + std::to_string(left + plotWidth) + "\" y=\"" + std::to_string(baseline + 12)
            + "\" text-anchor=\"end\" font-size=\"10\">" + chart.days.back().substr(5) + "</text>";
    }
    const double slot = chart.days.empty() ? 0 : static_cast<double>(plotWidth) / chart.days.size();
    for (size_t day = 0; day < chart.days.size(); ++day) {
        double stacked = 0;
        for (size_t i = 0; i < chart.series.size(); ++i) {
            const std::int64_t count = chart.series[i].counts[day];
            if (count == 0)
                continue;
            // In proportion to the highest day: 5 reports, with a highest day of 20 and a plot 100
            // pixels high, give 25 pixels.
            const double barHeight = static_cast<double>(count) * plotHeight / highest;
            // Added before drawing, because y is the upper edge of an SVG rectangle: bars of 25
            // and 50 on a baseline at 114 start at 89 and 39.
            stacked += barHeight;
            const std::string fill = i < patternCount ? "url(#" + idPrefix + "-p" + std::to_string(i) + ")" : "#777";
            // Half a pixel is left free on each side of a bar, but with many days the bar stays at
            // least 1 pixel wide. The label goes through htmlEscape last, so whatever
            // visiblyEscaped puts in is escaped too.
            svg += "<rect x=\"" + number(left + day * slot + 0.5) + "\" y=\"" + number(baseline - stacked)
                + "\" width=\"" + number(std::max(1.0, slot - 1)) + "\" height=\"" + number(barHeight) + "\" fill=\""
                + fill + "\" stroke=\"#333\" stroke-width=\"0.5\"><title>" + chart.days[day] + ", "
                + htmlEscape(visiblyEscaped(chart.series[i].label)) + ": " + std::to_string(count) + "</title></rect>";
        }
    }
    if (legend) {
        for (size_t i = 0; i < chart.series.size(); ++i) {
            // Fills row by row: the series with index 4 goes to column 1 of row 1, both counted
            // from 0. The fill is chosen as for the bars, so a name and its bars match.
            const int x = left + static_cast<int>(i % 3) * (plotWidth / 3);
            const int y = baseline + 18 + static_cast<int>(i / 3) * 18;
            const std::string fill = i < patternCount ? "url(#" + idPrefix + "-p" + std::to_string(i) + ")" : "#777";
            svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y)
                + "\" width=\"12\" height=\"12\" fill=\"" + fill + "\" stroke=\"#333\"/><text x=\""
                + std::to_string(x + 16) + "\" y=\"" + std::to_string(y + 10) + "\" font-size=\"11\">"
                + htmlEscape(visiblyEscaped(chart.series[i].label)) + "</text>";
        }
    }
    svg += "</svg>";
    return svg;
}
