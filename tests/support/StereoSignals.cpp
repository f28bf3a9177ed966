/*
 * Makes a two-tone input and judges what a plug-in returns for it. The expectations repeat the
 * tones' frequencies and amplitude, so the generator and the check have to change together.
 */
#include "support/StereoSignals.h"

#include "support/SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

// The tones must not outlast the whole signal, as the vectors are sized from totalSeconds and
// written without a bounds check.
StereoSignal twoTones (double sampleRate, double toneSeconds, double totalSeconds)
{
    const auto frames = [sampleRate] (double seconds) { return (std::size_t) std::lround (seconds * sampleRate); };
    StereoSignal signal (2, std::vector<float> (frames (totalSeconds), 0.0f));

    for (const auto& [channel, frequency] : { std::pair { 0, 440.0 }, std::pair { 1, 660.0 } })
        for (std::size_t frame = 0; frame < frames (toneSeconds); ++frame)
            signal[(std::size_t) channel][frame] = 0.5f * (float) std::sin (2.0 * M_PI * frequency * (double) frame / sampleRate);

    return signal;
}

// Both signals need the same channels and at least start + count frames.
float largestDifference (const StereoSignal& a, const StereoSignal& b, int start, int count)
{
    float largest = 0.0f;

    for (std::size_t channel = 0; channel < a.size(); ++channel)
        for (int frame = start; frame < start + count; ++frame)
            largest = std::max (largest, std::fabs (a[channel][(std::size_t) frame] - b[channel][(std::size_t) frame]));

    return largest;
}

// The output has to reach 5 s past releaseAt, where the last window ends, and releaseAt should not
// come before 2.9 s, where the held stretch ends.
void expectTwoTonesHeldThenReleased (const StereoSignal& output, double sampleRate, int releaseAt)
{
    const auto framesOf = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };
    // The RMS of a sine is its peak over the square root of 2, here about 0.354.
    const auto sineRms = 0.5 / std::sqrt (2.0);
    const auto heldStart = framesOf (1.5);
    const auto heldLength = framesOf (1.4);
    // The release time constant at its default, 0.35 s.
    const auto releaseTime = framesOf (0.35);
    // Short against the release: a fade with a 0.35 s time constant loses only about 0.5 dB in 20
    // ms.
    const auto window = framesOf (0.02);

    for (const auto& [channel, frequency] : { std::pair { 0, 440.0 }, std::pair { 1, 660.0 } })
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        const auto* samples = output[(std::size_t) channel].data();
        const auto heldRms = rmsOf (samples + heldStart, heldLength);

        EXPECT_NEAR (amplitudeDecibels (heldRms / sineRms), 0.0, 1.0) << "the held layer sounds at the input's level";
        EXPECT_NEAR (frequencyOf (samples + heldStart, heldLength, sampleRate), frequency, 1.0);

        // Fading, not cut: at full level as the release begins, down by e (8.7 dB) one
        // time constant later, and silent once the fade has run its course.
        EXPECT_NEAR (amplitudeDecibels (rmsOf (samples + releaseAt, window) / heldRms), 0.0, 1.0);
        // The window is centred on the time constant: at 48000 Hz it covers frames 16320 to 17280
        // after the release.
        EXPECT_NEAR (amplitudeDecibels (rmsOf (samples + releaseAt + releaseTime - window / 2, window) / heldRms), -8.7, 1.0);
        // After 4.5 s, nearly 13 time constants, an exponential fade from 0.5 is down to about
        // 1.3e-6, below the threshold.
        EXPECT_LT (peakOf (samples + releaseAt + framesOf (4.5), framesOf (0.5)), 1.0e-5f);
    }
}
