#pragma once

class QProgressBar;

namespace platform {

// Screen readers hear a progress bar without a range (minimum equal to
// maximum, which animates) as busy, with no value, rather than as a value of
// 0 in 0..0; one with a range keeps its value. Installed once per process,
// before the first bar is made: an interface once made is kept.
void installProgressBarAccessibility();

// Tells screen readers that the bar's busy state may have changed (its range was set).
void announceProgressBarBusyChange(QProgressBar *bar);

} // namespace platform
