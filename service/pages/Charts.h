#pragma once

#include "store/ReportStore.h"

#include <cstdint>
#include <string>
#include <vector>

// Reports a day as the charts draw them: one series per client version (or
// one in all), one count per day.
struct DailySeries {
    std::string label;
    std::vector<std::int64_t> counts; // one per day of the chart
};
struct DailyChart {
    std::vector<std::string> days; // "2026-01-31", oldest first
    std::vector<DailySeries> series;
};

// The `dayCount` days up to `lastDay`, with the counts laid out by day and
// version; `byVersion` false sums the versions into one series.
DailyChart dailyChart(const std::vector<DayCount> &counts, const std::string &lastDay, int dayCount, bool byVersion);

// The chart as SVG drawn by the service: stacked bars, each series with a
// pattern of its own and its name in the legend, so that no colour is
// needed; `idPrefix` keeps the patterns' ids apart on one page. Texts are
// escaped. The same numbers go beside it as a table for screen readers.
std::string dailyChartSvg(const DailyChart &chart, const std::string &title, const std::string &idPrefix, int width,
                          int height);
