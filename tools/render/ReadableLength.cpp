#include "ReadableLength.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

// The system's libFLAC, which JUCE's FLAC reader decodes with too.
#include <FLAC/stream_decoder.h>

namespace
{
struct DecodedCount
{
    juce::InputStream& input;
    juce::int64 enough = 0;
    juce::int64 samples = 0;
};

// JUCE's copy of the decoder leaves out reading a file by name, so the bytes come through a stream.
FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    auto& count = *static_cast<DecodedCount*> (client);
    const auto read = count.input.read (buffer, (int) juce::jmin (*bytes, (size_t) std::numeric_limits<int>::max()));
    *bytes = (size_t) juce::jmax (0, read);
    return read > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* client)
{
    auto& count = *static_cast<DecodedCount*> (client);
    count.samples += frame->header.blocksize;
    return count.samples < count.enough ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Compressed audio tells its length only by being decoded: frame after frame, past decoding
// errors, as JUCE's reader goes through it, counting what the decoder puts out (it fills a gap
// of missing frames with up to 5 s of silence). JUCE's reader cannot be asked: it decodes to
// count only when STREAMINFO gives no length, and takes the length of any later STREAMINFO block.
juce::int64 findDecodedLength (const juce::File& file, juce::int64 declaredLength)
{
    const std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(),
                                                                                                 FLAC__stream_decoder_delete);
    juce::FileInputStream input (file);

    if (decoder == nullptr || ! input.openedOk())
        return 0;

    DecodedCount count { input, declaredLength };

    if (FLAC__stream_decoder_init_stream (decoder.get(),
                                          readBytes,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          countFrame,
                                          nullptr,
                                          ignoreError,
                                          &count)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return 0;

    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    return juce::jmin (count.samples, declaredLength);
}
} // namespace

juce::int64 ReadableLength::ofFrames (juce::int64 fileSize, const AudioChunks& chunks, int bytesPerFrame, juce::int64 declaredLength)
{
    if (! chunks.hasAudio || chunks.audioStart < 0 || bytesPerFrame <= 0)
        return 0;

    return juce::jlimit ((juce::int64) 0, declaredLength, (fileSize - chunks.audioStart) / bytesPerFrame);
}

juce::int64 ReadableLength::ofFlac (const juce::File& file, juce::int64 declaredLength)
{
    return declaredLength > 0 ? findDecodedLength (file, declaredLength) : 0;
}
