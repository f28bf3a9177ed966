#include "ReadableLength.h"

#include <memory>

namespace
{
// JUCE maps uncompressed audio only as far as the file goes, so the mapped section
// ends at the last whole frame in it. It starts past the first frame only when the
// header puts the start of the data before the start of the file.
juce::int64 findMappedLength (const juce::File& file, juce::AudioFormat& format, juce::int64 declaredLength)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader (format.createMemoryMappedReader (file));

    if (reader == nullptr || ! reader->mapSectionOfFile ({ 0, declaredLength }))
        return 0;

    const auto mapped = reader->getMappedSection();
    return mapped.getStart() == 0 ? mapped.getEnd() : 0;
}

// The file as it is, but for the total length in its STREAMINFO block, which reads as 0:
// unknown. JUCE's reader finds the length of such a file by decoding every frame in it.
class StreamWithoutLength final : public juce::InputStream
{
public:
    explicit StreamWithoutLength (std::unique_ptr<juce::InputStream> file) :
        source (std::move (file))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destination, int maxBytes) override
    {
        const auto start = source->getPosition();
        const auto count = source->read (destination, maxBytes);
        auto* bytes = static_cast<juce::uint8*> (destination);

        for (int index = 0; index < count; ++index)
            bytes[index] = pass (start + index, bytes[index]);

        return count;
    }

private:
    // STREAMINFO follows the marker "fLaC" and a 4-byte block header; the total takes the low
    // half of its 14th byte and the 4 bytes after. The marker is looked for rather than assumed
    // at the start, since the decoder passes over anything before it, an ID3 tag say.
    juce::uint8 pass (juce::int64 position, juce::uint8 byte)
    {
        if (totalStart < 0)
        {
            recent = recent << 8 | byte;

            if (recent == juce::ByteOrder::bigEndianInt ("fLaC"))
                totalStart = position + 1 + 4 + 13;

            return byte;
        }

        const auto offset = position - totalStart;
        return offset == 0 ? (juce::uint8) (byte & 0xf0) : offset > 0 && offset < 5 ? 0 : byte;
    }

    std::unique_ptr<juce::InputStream> source;
    juce::uint32 recent = 0;
    juce::int64 totalStart = -1;
};

// Compressed audio tells its length only by being decoded, frame after frame and past
// decoding errors, as JUCE's reader goes through it.
juce::int64 findDecodedLength (const juce::File& file, juce::AudioFormat& format, juce::int64 declaredLength)
{
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return 0;

    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new StreamWithoutLength (std::move (stream)), true));
    return reader == nullptr ? 0 : juce::jmin (reader->lengthInSamples, declaredLength);
}
} // namespace

juce::int64 ReadableLength::find (const juce::File& file, juce::AudioFormat& format, juce::int64 declaredLength)
{
    if (declaredLength <= 0)
        return 0;

    if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr)
        return findDecodedLength (file, format, declaredLength);

    return findMappedLength (file, format, declaredLength);
}
