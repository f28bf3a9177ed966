#pragma once

#include <juce_core/juce_core.h>

// Where a WAV (RIFF or RF64) or AIFF file's audio lies, read from its chunk headers alone,
// the way JUCE's readers walk them. A header may promise more than the file holds: a
// recording stopped before its sizes were written, a copy cut short.
struct AudioChunks
{
    static AudioChunks scan (const juce::File& file);

    // An AIFF (FORM) file rather than a WAV (RIFF or RF64) one.
    bool isAiff = false;
    // The audio chunk was found, and every chunk before it ends inside the file.
    bool hasAudio = false;
    // The file offset of the first frame; outside the file when the header is damaged.
    juce::int64 audioStart = 0;
    // Where the chunk sizes say the audio chunk ends; past the end of a file cut short.
    juce::int64 declaredEnd = 0;
    // A WAV chunk besides the audio runs past the end of the file.
    bool otherChunkRunsPastEnd = false;
};
