/*
 * Redraws one line on stderr at each new whole percent, but stays silent for the first half
 * second, so a quick render prints nothing.
 */
#include "ProgressBar.h"

#include <iostream>

namespace
{
constexpr double momentMilliseconds = 500.0;
constexpr int barWidth = 40;
} // namespace

void ProgressBar::update (double fraction)
{
    const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

    if (percent == lastPercent)
        return;

    lastPercent = percent;

    if (shown || juce::Time::getMillisecondCounterHiRes() - startedMilliseconds > momentMilliseconds)
        draw (percent);
}

void ProgressBar::finish()
{
    if (shown)
        std::cerr << std::endl;

    shown = false;
}

void ProgressBar::draw (int percent)
{
    // Rounds down to whole cells: 52% gives 52 * 40 / 100 = 20 marks and 20 dots.
    const auto filled = percent * barWidth / 100;
    std::cerr << "\rRendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (barWidth - filled), '.') << "] " << percent
              << "%" << std::flush;
    shown = true;
}
