/*
 * Computes level, peak and frequency directly from raw samples, without allocating or keeping
 * state.
 */
#include "support/SignalMeasures.h"

#include <cmath>

double rmsOf (const float* samples, int count)
{
    double sum = 0.0;

    for (int sample = 0; sample < count; ++sample)
        sum += (double) samples[sample] * samples[sample];

    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

float peakOf (const float* samples, int count)
{
    float peak = 0.0f;

    for (int sample = 0; sample < count; ++sample)
        peak = std::fmax (peak, std::fabs (samples[sample]));

    return peak;
}

double frequencyOf (const float* samples, int count, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int sample = 1; sample < count; ++sample)
    {
        if (samples[sample - 1] < 0.0f && samples[sample] >= 0.0f)
        {
            // The divisor is never 0, as the first sample is below zero and the second is not.
            // From -0.25 to 0.75 the crossing lies 0.25 past the earlier sample.
            const auto at = sample - 1 + samples[sample - 1] / (samples[sample - 1] - samples[sample]);
            first = first < 0.0 ? at : first;
            last = at;
            ++crossings;
        }
    }

    // Three crossings span two periods: 200 samples apart at 48000 Hz, they give 480 Hz.
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

double amplitudeDecibels (double ratio) { return 20.0 * std::log10 (ratio); }
