#pragma once

#include <juce_core/juce_core.h>

// A file read as if it were as long as its header says. JUCE's WAV and AIFF readers refuse
// an audio chunk that runs past the end of the file; through this stream they open a file
// cut short as before, and anything they read past its real end is silence.
class DeclaredLengthStream : public juce::InputStream
{
public:
    DeclaredLengthStream (const juce::File& file, juce::int64 declaredLength);

    bool openedOk() const { return file.openedOk(); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destination, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    juce::FileInputStream file;
    juce::int64 length = 0;
    juce::int64 position = 0;
};
