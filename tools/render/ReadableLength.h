#pragma once

#include "AudioChunks.h"

// How many frames of an audio file can really be read. A header may promise more
// than the file holds (a recording stopped before its size was written, a copy cut
// short), and JUCE's readers then return silence for the rest rather than failing.
class ReadableLength
{
public:
    // WAV and AIFF: the whole frames between the start of the audio and the end of
    // the file, at most declaredLength; none when the audio would start before the file.
    static juce::int64 ofFrames (juce::int64 fileSize, const AudioChunks& chunks, int bytesPerFrame, juce::int64 declaredLength);
    // FLAC: the samples that decode, at most declaredLength.
    static juce::int64 ofFlac (const juce::File& file, juce::int64 declaredLength);
};
