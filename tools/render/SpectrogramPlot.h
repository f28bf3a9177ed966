#pragma once

#include "HoldSchedule.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <fftw3.h>

#include <utility>
#include <vector>

// Pictures the input and the output as spectrograms, one above the other, with
// the spans where the hold was pressed marked, so that what was frozen shows.
// Audio streams in block by block; only the picture's columns are kept.
class SpectrogramPlot
{
public:
    SpectrogramPlot (double sampleRate, juce::int64 totalSamples);

    // numSamples of the same stretch of time, before and after the plug-in.
    void addBlock (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples);

    juce::Image draw (const std::vector<HoldSchedule::Span>& holdSpans, const juce::String& inputTitle, const juce::String& outputTitle);

private:
    // The short-time spectrum of one window of audio, as levels in dB per
    // picture row on a logarithmic frequency scale.
    class Spectrum
    {
    public:
        Spectrum (double sampleRate, double lowestFrequency, double highestFrequency, int numRows);
        ~Spectrum();

        int getSize() const noexcept { return size; }
        // ring holds the latest getSize() samples, the oldest at index oldest.
        void analyse (const std::vector<float>& ring, size_t oldest, float* rowLevels);

    private:
        int size;
        std::vector<float> window;
        std::vector<std::pair<size_t, size_t>> rowBins;
        // FFTW's own aligned buffers: its vector code needs them.
        float* frame;
        fftwf_complex* bins;
        fftwf_plan plan;

        JUCE_DECLARE_NON_COPYABLE (Spectrum)
    };

    // One spectrogram: the spectrum at evenly spaced columns, each window
    // centred on the middle of its column.
    class Analyser
    {
    public:
        Analyser (Spectrum& spectrum, int hop, int numColumns);

        void push (const juce::AudioBuffer<float>& audio, int numSamples);
        void finish();
        float getLevel (int column, int row) const noexcept;

    private:
        int nextStretch (int available) const noexcept;
        void advance (int count);

        Spectrum& spectrum;
        std::vector<float> ring;
        std::vector<float> levels;
        size_t writeIndex = 0;
        int hop, numColumns, columnsDone = 0;
        juce::int64 samplesSeen = 0, nextColumnEnd = 0;
    };

    void drawSpectrogram (juce::Graphics& g, const Analyser& analyser, juce::Rectangle<int> area) const;
    void drawFrequencyAxis (juce::Graphics& g, juce::Rectangle<int> area) const;
    void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area) const;
    void drawHoldSpans (juce::Graphics& g, const std::vector<HoldSchedule::Span>& spans, juce::Rectangle<int> area) const;
    float xForSeconds (double seconds, juce::Rectangle<int> area) const noexcept;

    double totalSeconds;
    double highestFrequency;
    int numColumns;
    Spectrum spectrum;
    Analyser input, output;
};
