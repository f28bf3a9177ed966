/*
 * Finds where the audio lies in a WAV or AIFF file by stepping over its chunk headers. scan reads
 * the four-byte kind and the outer size, then hands the stream, now at byte 8, to the walker for
 * that container. Each walker skips the form type and fills in the one AudioChunks it is given. A
 * file that cannot be opened, or is of another kind, gives the default values, with hasAudio
 * false.
 */
#include "AudioChunks.h"

namespace
{
juce::uint32 readBigEndian (juce::InputStream& stream) { return (juce::uint32) stream.readIntBigEndian(); }
juce::uint32 readLittleEndian (juce::InputStream& stream) { return (juce::uint32) stream.readInt(); }

// Chunks are padded to an even length.
juce::int64 nextChunk (juce::int64 start, juce::int64 size) { return start + size + (size & 1); }

void scanWav (juce::InputStream& stream, bool isRf64, juce::int64 riffSize, AudioChunks& chunks)
{
    const auto fileSize = stream.getTotalLength();
    // The RIFF size does not count the first eight bytes: a size of 36 ends the walk at byte 44.
    const auto end = isRf64 ? fileSize : juce::jmin (fileSize, riffSize + 8);
    juce::int64 rf64DataSize = 0;
    stream.skipNextBytes (4);

    while (stream.getPosition() + 8 <= end)
    {
        const auto id = readLittleEndian (stream);
        const auto chunkSize = (juce::int64) readLittleEndian (stream);
        const auto start = stream.getPosition();
        auto size = chunkSize;

        // An RF64 file gives its sizes in its ds64 chunk; JUCE takes the audio's from there.
        if (id == juce::ByteOrder::littleEndianInt ("ds64") && size >= 16)
        {
            // The 64-bit audio size is the second field of ds64, so the first is read only to get
            // past it.
            stream.readInt64();
            rf64DataSize = stream.readInt64();
        }

        if (id == juce::ByteOrder::littleEndianInt ("data"))
        {
            if (isRf64 && rf64DataSize > 0)
                size = rf64DataSize;

            chunks.hasAudio = true;
            chunks.audioStart = start;
            // With a chunk size of 1000 and a ds64 size of 600, the declared end is start + 1000,
            // yet the walk goes on by 600.
            chunks.declaredEnd = start + juce::jmax (chunkSize, size);

            if (size > fileSize - start)
                return;
        }
        else if (size > fileSize - start)
        {
            // The walk does not stop at the audio, so a chunk after it that overruns is noticed
            // too.
            chunks.otherChunkRunsPastEnd = true;
            return;
        }

        stream.setPosition (nextChunk (start, size));
    }
}

void scanAiff (juce::InputStream& stream, juce::int64 formSize, AudioChunks& chunks)
{
    const auto fileSize = stream.getTotalLength();
    const auto end = juce::jmin (fileSize, formSize + 8);
    stream.skipNextBytes (4);

    while (stream.getPosition() + 8 <= end)
    {
        // IDs are read little-endian even here, to match littleEndianInt; only the sizes are
        // big-endian.
        const auto id = readLittleEndian (stream);
        const auto size = (juce::int64) readBigEndian (stream);
        const auto start = stream.getPosition();

        if (id == juce::ByteOrder::littleEndianInt ("SSND"))
        {
            // The sound data starts past its offset field and block size, and past the offset.
            const auto offset = stream.readIntBigEndian();
            chunks.hasAudio = true;
            chunks.audioStart = start + 8 + offset;
            // The chunk size includes the eight bytes of offset and block size, so it counts from
            // start, not from audioStart.
            chunks.declaredEnd = start + size;
        }

        // JUCE reads no further than a chunk that runs past the end.
        if (size > fileSize - start)
            return;

        stream.setPosition (nextChunk (start, size));
    }
}
} // namespace

AudioChunks AudioChunks::scan (const juce::File& file)
{
    AudioChunks chunks;
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return chunks;

    const auto kind = readLittleEndian (stream);

    if (kind == juce::ByteOrder::littleEndianInt ("RIFF") || kind == juce::ByteOrder::littleEndianInt ("RF64"))
        scanWav (stream, kind == juce::ByteOrder::littleEndianInt ("RF64"), (juce::int64) readLittleEndian (stream), chunks);
    else if (kind == juce::ByteOrder::littleEndianInt ("FORM"))
    {
        chunks.isAiff = true;
        scanAiff (stream, (juce::int64) readBigEndian (stream), chunks);
    }

    return chunks;
}
