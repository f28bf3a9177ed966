#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// How many frames of an audio file can really be read. A header may promise more
// than the file holds (a recording stopped before its size was written, a copy cut
// short), and JUCE's readers then return silence for the rest rather than failing.
class ReadableLength
{
public:
    // At most declaredLength: for WAV and AIFF the whole frames between the start of
    // the data and the end of the file, for FLAC the samples that decode.
    static juce::int64 find (const juce::File& file, juce::AudioFormat& format, juce::int64 declaredLength);
};
