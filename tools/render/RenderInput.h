#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// The audio to render, mono or stereo: a WAV, AIFF or FLAC file streamed from
// disk block by block, as long as the audio it really holds, or audio made in memory.
class RenderInput
{
public:
    static std::unique_ptr<RenderInput> openFile (const juce::File& file, juce::String& error);
    static std::unique_ptr<RenderInput> fromBuffer (juce::AudioBuffer<float> audio, double sampleRate);

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    juce::int64 getLengthInSamples() const noexcept { return length; }
    // What the file's header promises; more than the length when the file is damaged or cut short.
    juce::int64 getDeclaredLength() const noexcept { return declaredLength; }
    // The file's sample format, or 24 for audio made in memory.
    int getBitsPerSample() const noexcept { return bitsPerSample; }

    // The next numSamples into the start of block, silence past the end.
    void read (juce::AudioBuffer<float>& block, int numSamples);

private:
    RenderInput() = default;

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> memory;
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 24;
    juce::int64 length = 0;
    juce::int64 declaredLength = 0;
    juce::int64 position = 0;
};
