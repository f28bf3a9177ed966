/*
 * Renders sines through the plug-in and measures what comes out. Each test builds its input and a
 * hold schedule, renders both through the fixture, then looks at chosen stretches of the output.
 * The held layer is isolated either by stopping the input or by turning the dry level to zero, so
 * what is measured there is the layer alone. The tests cover the layer's level, pitch and
 * steadiness, the dry path at a rate the plug-in does not support, and the exact sample at which a
 * press takes effect.
 */
#include "HostedCalmwickTest.h"
#include "support/SignalMeasures.h"

#include <cmath>

namespace
{
// One sine per channel for toneSeconds, then silence up to totalSeconds.
juce::AudioBuffer<float> tones (double sampleRate, std::initializer_list<double> frequencies, double toneSeconds, double totalSeconds)
{
    // The number of frequencies sets the number of channels, so a single frequency gives a mono
    // render.
    juce::AudioBuffer<float> audio ((int) frequencies.size(), (int) std::lround (totalSeconds * sampleRate));
    audio.clear();
    int channel = 0;

    for (const auto frequency : frequencies)
    {
        for (int sample = 0; sample < (int) std::lround (toneSeconds * sampleRate); ++sample)
            audio.setSample (channel,
                             sample,
                             0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * sample / sampleRate));

        ++channel;
    }

    return audio;
}

double rmsOf (const juce::AudioBuffer<float>& audio, int channel, int start, int count)
{
    return audio.getRMSLevel (channel, start, count);
}

float peakOf (const juce::AudioBuffer<float>& audio, int start, int count) { return audio.getMagnitude (start, count); }

class HeldToneTest : public HostedCalmwickTest, public ::testing::WithParamInterface<double>
{
};
} // namespace

TEST_P (HeldToneTest, KeepsItsLevelAndPitchAfterTheInputStops)
{
    const auto rate = GetParam();
    const auto input = tones (rate, { 440.0, 660.0 }, 1.0, 3.0);

    // The hold begins while the tone still sounds and lasts to the end of the render, so no
    // release falls inside the measured stretch.
    HoldSchedule schedule;
    schedule.addSpan ({ 0.5, 3.0 });
    const auto output = render (input, rate, schedule, 512);

    // From half a second after the tone stopped, only the held layer sounds.
    const auto start = (int) (1.5 * rate);
    // Runs to the end of the render: at 48 kHz, 72000 samples starting from sample 72000 of
    // 144000.
    const auto count = (int) (1.5 * rate);
    // The RMS of a sine with amplitude 0.5, about 0.354. The 1 dB allowed below accepts roughly
    // 0.315 to 0.397.
    const auto sineRms = 0.5 / std::sqrt (2.0);

    // The channels carry different pitches, so swapped or mixed channels would fail the frequency
    // check.
    for (const auto& [channel, frequency] : { std::pair { 0, 440.0 }, std::pair { 1, 660.0 } })
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rmsOf (output, channel, start, count) / sineRms), 0.0, 1.0);
        EXPECT_NEAR (frequencyOf (output.getReadPointer (channel) + start, count, rate), frequency, 1.0);

        // Steady: the second half as loud as the first.
        const auto firstHalf = rmsOf (output, channel, start, count / 2);
        const auto secondHalf = rmsOf (output, channel, start + count / 2, count / 2);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (secondHalf / firstHalf), 0.0, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P (SupportedRates, HeldToneTest, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0));

TEST_F (HostedCalmwickTest, PassesTheInputThroughDryAtAnUnsupportedRate)
{
    const auto rate = 32000.0;
    const auto input = tones (rate, { 440.0, 660.0 }, 1.0, 2.0);

    HoldSchedule schedule;
    schedule.addSpan ({ 0.5, 2.0 });
    // Not const, because the input is subtracted from it in place. What remains is whatever the
    // plug-in added or changed, even during the hold.
    auto output = render (input, rate, schedule, 512);

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::subtract (output.getWritePointer (channel), input.getReadPointer (channel), input.getNumSamples());

    EXPECT_LT (peakOf (output, 0, output.getNumSamples()), 1.0e-6f);
}

namespace
{
struct PressCase
{
    const char* name;
    bool fromPedal;
    int blockSize;
    // Has to be less than blockSize, or the press would fall in a later block than the case
    // describes.
    int sampleInBlock;
};

// GoogleTest finds this by its name and signature and uses it to print the case in its messages.
void PrintTo (const PressCase& press, std::ostream* stream) { *stream << press.name; }

class PressInsideBlockTest : public HostedCalmwickTest, public ::testing::WithParamInterface<PressCase>
{
};
} // namespace

// With the dry signal off, the held layer is all that sounds: silence up to the
// press, sound from its very sample.
TEST_P (PressInsideBlockTest, SoundsFromTheSampleOfThePress)
{
    const auto& press = GetParam();
    const auto rate = 48000.0;
    const auto input = tones (rate, { 440.0 }, 1.0, 1.0);
    set ("dryLevel", "0");
    // 1 ms is 48 samples at this rate, short enough for the layer to be audible within the 16
    // samples checked below.
    set ("attack", "1 ms");

    // Whole blocks covering at least 0.3 s, so the tone has been playing for a while before the
    // press. For blocks of 512, 14400 / 512 = 28.125 rounds up to 29, and the press at sample 100
    // lands on 29 * 512 + 100 = 14948.
    const auto blocksBefore = (int) std::ceil (0.3 * rate / press.blockSize);
    const auto pressAt = blocksBefore * press.blockSize + press.sampleInBlock;
    const auto pressSeconds = pressAt / rate;

    HoldSchedule schedule;

    if (press.fromPedal)
        schedule.addControlChange (pressSeconds, 1, 64, 127);
    else
        schedule.addSpan ({ pressSeconds, 10.0 });

    const auto output = render (input, rate, schedule, press.blockSize);

    EXPECT_LT (peakOf (output, pressAt - 2000, 2000), 1.0e-5f) << "nothing sounds before the press";
    EXPECT_GT (peakOf (output, pressAt, 16), 1.0e-4f) << "the held layer sounds from the press";
}

// The last argument names each test after its case. GoogleTest needs these names to be unique and
// without spaces.
INSTANTIATE_TEST_SUITE_P (HostBlocks,
                          PressInsideBlockTest,
                          ::testing::Values (PressCase { "PedalAt100Of512", true, 512, 100 },
                                             PressCase { "PedalAt1000Of4096", true, 4096, 1000 },
                                             PressCase { "AutomationAt100Of512", false, 512, 100 },
                                             PressCase { "AutomationAt3000Of4096", false, 4096, 3000 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
