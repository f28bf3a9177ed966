/*
 * Serves a block of bytes through one read and write position that reading, writing and seeking
 * all move. The position may lie past the end but never below zero, since seek refuses a negative
 * target. Reads there give nothing, while a write first grows the block.
 */
#include "Vst3MemoryStream.h"

#include <cstring>

using namespace Steinberg;

Vst3MemoryStream::Vst3MemoryStream (juce::MemoryBlock content, bool sizeable, int maximumRead) :
    bytes (std::move (content)),
    tellsItsSize (sizeable),
    maximumBytesPerRead (maximumRead)
{
}

tresult PLUGIN_API Vst3MemoryStream::queryInterface (const TUID wanted, void** object)
{
    // Both bases derive from FUnknown, so the cast must name one of them to be unambiguous. No
    // reference is added, as the count is a constant 1.
    if (FUnknownPrivate::iidEqual (wanted, IBStream::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
    {
        *object = static_cast<IBStream*> (this);
        return kResultOk;
    }

    if (tellsItsSize && FUnknownPrivate::iidEqual (wanted, ISizeableStream::iid))
    {
        *object = static_cast<ISizeableStream*> (this);
        return kResultOk;
    }

    *object = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API Vst3MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // With 10 bytes, position 8 and 4 asked, count is 2. A position past the end makes the
    // difference negative, which the lower limit turns into 0.
    auto count = juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, numBytes), (juce::int64) bytes.getSize() - position);

    if (maximumBytesPerRead > 0)
        count = juce::jmin (count, (juce::int64) maximumBytesPerRead);

    if (count > 0)
        std::memcpy (buffer, juce::addBytesToPointer (bytes.getData(), position), (size_t) count);

    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = (int32) count;

    return kResultOk;
}

tresult PLUGIN_API Vst3MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;

    const auto end = (size_t) position + (size_t) numBytes;

    // Only a write past the end changes the size. After a seek beyond it, the gap is filled with
    // zeros.
    if (end > bytes.getSize())
        bytes.setSize (end, true);

    bytes.copyFrom (buffer, (int) position, (size_t) numBytes);
    position = (juce::int64) end;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API Vst3MemoryStream::seek (int64 offset, int32 mode, int64* result)
{
    const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (juce::int64) bytes.getSize();
    const auto target = base + offset;

    // An unknown mode gets the end as its base above, so it has to be refused before position
    // changes.
    if (mode < kIBSeekSet || mode > kIBSeekEnd || target < 0)
        return kInvalidArgument;

    position = target;

    if (result != nullptr)
        *result = position;

    return kResultOk;
}

tresult PLUGIN_API Vst3MemoryStream::tell (int64* result)
{
    if (result == nullptr)
        return kInvalidArgument;

    *result = position;
    return kResultOk;
}

tresult PLUGIN_API Vst3MemoryStream::getStreamSize (int64& size)
{
    size = (int64) bytes.getSize();
    return kResultOk;
}

tresult PLUGIN_API Vst3MemoryStream::setStreamSize (int64 size)
{
    if (size < 0)
        return kInvalidArgument;

    // The position stays where it was, even if the block is now shorter.
    bytes.setSize ((size_t) size, true);
    return kResultOk;
}
