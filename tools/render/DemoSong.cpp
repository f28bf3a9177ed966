#include "DemoSong.h"

#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr double chordSeconds = 1.6;
constexpr double strumSpreadSeconds = 0.018;
constexpr float peakLevel = 0.35f;

struct Chord
{
    std::array<int, 6> notes; // MIDI note numbers, low string first; 0 leaves a string out
};

// C, A minor, F, G as a guitar would voice them.
const std::array<Chord, 4> progression { {
    { { 0, 48, 52, 55, 60, 64 } },
    { { 0, 45, 52, 57, 60, 64 } },
    { { 41, 48, 53, 57, 60, 65 } },
    { { 43, 47, 50, 55, 59, 67 } },
} };

double frequencyOf (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

// A plucked string: a noise burst circulating in a tuned delay loop whose
// averaging filter dulls it as it rings (Karplus and Strong's string).
void pluck (juce::AudioBuffer<float>& out, int start, int end, int note, float level, float pan, juce::Random& random)
{
    const auto period = DemoSong::sampleRate / frequencyOf (note);
    // The averaging filter delays by half a sample; an all-pass tunes the rest of the fraction.
    const auto length = (int) std::floor (period - 0.5 - 0.01);
    const auto fraction = period - 0.5 - length;
    const auto allPass = (1.0 - fraction) / (1.0 + fraction);
    const auto ringSeconds = 2.4 - 0.02 * (note - 40);
    const auto loopGain = std::pow (10.0, -3.0 / (ringSeconds * frequencyOf (note)));

    std::vector<double> loop ((size_t) length);
    double smoothed = 0.0;

    for (auto& sample : loop)
    {
        smoothed += 0.5 * ((random.nextDouble() * 2.0 - 1.0) - smoothed);
        sample = smoothed;
    }

    const auto fadeLength = (int) (0.03 * DemoSong::sampleRate);
    const auto stop = juce::jmin (out.getNumSamples(), end + fadeLength);
    std::vector<float> voice ((size_t) juce::jmax (0, stop - start));
    double previous = 0.0, allPassIn = 0.0, allPassOut = 0.0;
    size_t index = 0;

    for (size_t sample = 0; sample < voice.size(); ++sample)
    {
        const auto current = loop[index];
        const auto averaged = 0.5 * (current + previous);
        previous = current;

        const auto tuned = allPass * averaged + allPassIn - allPass * allPassOut;
        allPassIn = averaged;
        allPassOut = tuned;
        loop[index] = tuned * loopGain;

        if (++index == loop.size())
            index = 0;

        voice[sample] = (float) current;
    }

    // The next strum damps the string.
    for (int sample = juce::jmax (start, end); sample < stop; ++sample)
        voice[(size_t) (sample - start)] *= 1.0f - (float) (sample - end) / (float) fadeLength;

    out.addFrom (0, start, voice.data(), (int) voice.size(), level * (1.0f - pan));
    out.addFrom (1, start, voice.data(), (int) voice.size(), level * pan);
}
} // namespace

juce::AudioBuffer<float> DemoSong::synthesise()
{
    const auto chordLength = (int) (chordSeconds * sampleRate);
    const auto lastRing = (int) (2.5 * sampleRate);
    juce::AudioBuffer<float> song (2, chordLength * (int) progression.size() + lastRing);
    song.clear();

    juce::Random random (20240611);

    for (size_t chordIndex = 0; chordIndex < progression.size(); ++chordIndex)
    {
        const auto chordStart = (int) chordIndex * chordLength;
        const auto isLast = chordIndex + 1 == progression.size();

        // One down-strum a bar, left to ring and fade, so the held chord shows in the gaps.
        const auto strumEnd = isLast ? song.getNumSamples() : chordStart + chordLength;
        const auto& notes = progression[chordIndex].notes;

        for (size_t string = 0; string < notes.size(); ++string)
        {
            if (notes[string] == 0)
                continue;

            const auto onset = chordStart + (int) ((double) string * strumSpreadSeconds * sampleRate);
            const auto level = 0.8f + 0.2f * random.nextFloat();
            const auto pan = 0.3f + 0.4f * (float) string / (float) (notes.size() - 1);
            pluck (song, onset, strumEnd, notes[string], level, pan, random);
        }
    }

    const auto peak = juce::jmax (song.getMagnitude (0, 0, song.getNumSamples()), song.getMagnitude (1, 0, song.getNumSamples()));

    if (peak > 0.0f)
        song.applyGain (peakLevel / peak);

    return song;
}
