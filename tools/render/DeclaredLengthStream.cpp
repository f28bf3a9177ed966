/*
 * Keeps its own position, which may run past the file's real end, and fills each read with file
 * bytes first and zeros after them.
 */
#include "DeclaredLengthStream.h"

#include <cstring>

DeclaredLengthStream::DeclaredLengthStream (const juce::File& source, juce::int64 declaredLength) :
    file (source)
{
    length = juce::jmax (file.getTotalLength(), declaredLength);
}

int DeclaredLengthStream::read (void* destination, int maxBytesToRead)
{
    // With a length of 1000 and position 900, a request for 300 bytes gives 100; a negative
    // request gives 0.
    const auto wanted = (int) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, maxBytesToRead), length - position);
    auto fromFile = 0;

    if (position < file.getTotalLength() && file.setPosition (position))
        fromFile = juce::jmax (0, file.read (destination, wanted));

    std::memset (static_cast<char*> (destination) + fromFile, 0, (size_t) (wanted - fromFile));
    position += wanted;
    return wanted;
}

bool DeclaredLengthStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return true;
}
