#include "support/StereoSignals.h"

#include <algorithm>
#include <cmath>
#include <utility>

StereoSignal twoTones (double sampleRate, double toneSeconds, double totalSeconds)
{
    const auto frames = [sampleRate] (double seconds) { return (std::size_t) std::lround (seconds * sampleRate); };
    StereoSignal signal (2, std::vector<float> (frames (totalSeconds), 0.0f));

    for (const auto& [channel, frequency] : { std::pair { 0, 440.0 }, std::pair { 1, 660.0 } })
        for (std::size_t frame = 0; frame < frames (toneSeconds); ++frame)
            signal[(std::size_t) channel][frame] = 0.5f * (float) std::sin (2.0 * M_PI * frequency * (double) frame / sampleRate);

    return signal;
}

float largestDifference (const StereoSignal& a, const StereoSignal& b, int start, int count)
{
    float largest = 0.0f;

    for (std::size_t channel = 0; channel < a.size(); ++channel)
        for (int frame = start; frame < start + count; ++frame)
            largest = std::max (largest, std::fabs (a[channel][(std::size_t) frame] - b[channel][(std::size_t) frame]));

    return largest;
}
