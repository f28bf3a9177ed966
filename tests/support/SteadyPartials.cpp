/*
 * Generates a test input that repeats exactly every analysis frame, and checks a processed output
 * against the largest value that input can lead to. Both halves rest on the same table of
 * partials, so a change to its amplitudes also changes the bound.
 */
#include "support/SteadyPartials.h"

#include <cmath>

namespace
{
struct Partial
{
    int bin;
    float amplitude;
};

// Bins far enough apart that no two partials share one; both channels sum to 0.6.
constexpr Partial partials[2][3] = { { { 37, 0.3f }, { 101, 0.2f }, { 263, 0.1f } }, { { 53, 0.3f }, { 149, 0.2f }, { 331, 0.1f } } };
// Has to equal the sum of each row above, or the bound no longer fits the input.
constexpr double amplitudeSum = 0.6;

constexpr double maximumLevel = 1.25;
// Works out at 1.25 * 4 / 3 * 0.6 = 1.0.
constexpr double heldLayerLimit = maximumLevel * 4.0 / 3.0 * amplitudeSum;

// Doubling the frame at the doubled rate keeps the pitch: bin 37 is about 433.6 Hz both at 48000
// with 4096 samples and at 96000 with 8192.
int frameSizeAt (double sampleRate) { return sampleRate > 80000.0 ? 8192 : 4096; }

// The live input an output channel carries: a mono output mixes a stereo input.
double dryInputAt (const juce::AudioBuffer<float>& input, int numInputChannels, int numOutputChannels, int channel, int sample)
{
    if (numOutputChannels == 1 && numInputChannels == 2)
        return 0.5 * ((double) input.getSample (0, sample) + (double) input.getSample (1, sample));

    // A mono input feeds both outputs, since the channel is capped at the last input channel.
    return input.getSample (juce::jmin (channel, numInputChannels - 1), sample);
}
} // namespace

// The table has two rows, so numInputChannels may be at most 2, and no more than numChannels.
juce::AudioBuffer<float> SteadyPartials::create (double sampleRate, int numInputChannels, int numChannels, int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    audio.clear();
    const auto frameSize = frameSizeAt (sampleRate);

    for (int channel = 0; channel < numInputChannels; ++channel)
    {
        auto* data = audio.getWritePointer (channel);

        for (const auto& partial : partials[channel])
        {
            // Phase from the sample index modulo the frame keeps the period exact over long inputs.
            for (int sample = 0; sample < numSamples; ++sample)
            {
                const auto phase = juce::MathConstants<double>::twoPi * partial.bin * (sample % frameSize) / frameSize;
                // The channel number shifts the phase by one radian, so the right channel does not
                // start at the same phase as the left.
                data[sample] += partial.amplitude * (float) std::sin (phase + channel);
            }
        }
    }

    return audio;
}

juce::String SteadyPartials::findFault (const juce::AudioBuffer<float>& input,
                                        const juce::AudioBuffer<float>& output,
                                        int numInputChannels,
                                        int numOutputChannels,
                                        bool holds)
{
    for (int channel = 0; channel < numOutputChannels; ++channel)
    {
        for (int sample = 0; sample < output.getNumSamples(); ++sample)
        {
            // Input and output are compared at the same index, so the input needs at least as many
            // samples as the output.
            const auto value = output.getSample (channel, sample);
            const auto dry = dryInputAt (input, numInputChannels, numOutputChannels, channel, sample);
            // The tolerance covers single-precision rounding of the sums.
            const auto limit = (maximumLevel * std::abs (dry) + (holds ? heldLayerLimit : 0.0)) * (1.0 + 1.0e-4) + 1.0e-6;

            const auto where = [&] { return " at sample " + juce::String (sample) + " of channel " + juce::String (channel); };

            // Tested first because a NaN compares false with the limit and would pass the last
            // check.
            if (! std::isfinite (value))
                return "non-finite output" + where();

            if (std::fpclassify (value) == FP_SUBNORMAL)
                return "subnormal output " + juce::String (value) + where();

            // For a dry sample of 0.6 with a held layer the limit is (0.75 + 1.0) * 1.0001 +
            // 0.000001 = 1.750176.
            if (std::abs (value) > limit)
                return "output " + juce::String (value, 6) + " above its bound " + juce::String (limit, 6) + where();
        }
    }

    return {};
}
