#include "RenderInput.h"

#include "ReadableLength.h"

namespace
{
// JUCE's WAV reader sizes its work on a chunk of cue points, loops or labels by the length the
// chunk declares, and loops forever on a list of labels that runs past the end of the file. Only
// the audio may run past the end, the damage a render reads through; JUCE reads nothing after it.
bool chunksEndInFile (const juce::File& file)
{
    juce::FileInputStream stream (file);
    const auto kind = (juce::uint32) stream.readInt();
    const auto riffSize = (juce::int64) (juce::uint32) stream.readInt();
    const auto isRf64 = kind == juce::ByteOrder::littleEndianInt ("RF64");

    if (! isRf64 && kind != juce::ByteOrder::littleEndianInt ("RIFF"))
        return true;

    const auto fileSize = stream.getTotalLength();
    const auto end = isRf64 ? fileSize : juce::jmin (fileSize, riffSize + 8);
    juce::int64 rf64DataSize = 0;
    stream.skipNextBytes (4);

    while (stream.getPosition() + 8 <= end)
    {
        const auto id = (juce::uint32) stream.readInt();
        auto size = (juce::int64) (juce::uint32) stream.readInt();
        const auto start = stream.getPosition();

        // An RF64 file gives its sizes in its ds64 chunk; JUCE takes the audio's from there.
        if (id == juce::ByteOrder::littleEndianInt ("ds64") && size >= 16)
        {
            stream.readInt64();
            rf64DataSize = stream.readInt64();
        }

        if (id == juce::ByteOrder::littleEndianInt ("data") && isRf64 && rf64DataSize > 0)
            size = rf64DataSize;

        if (size > fileSize - start)
            return id == juce::ByteOrder::littleEndianInt ("data");

        stream.setPosition (start + size + (size & 1));
    }

    return true;
}
} // namespace

std::unique_ptr<RenderInput> RenderInput::openFile (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "input file not found: " + file.getFullPathName();
        return nullptr;
    }

    if (! chunksEndInFile (file))
    {
        error = file.getFullPathName() + " is damaged: a chunk besides its audio runs past the end of the file";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + ": not a WAV, AIFF or FLAC file, or damaged";
        return nullptr;
    }

    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = file.getFullPathName() + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported";
        return nullptr;
    }

    auto& format = *formats.findFormatForFileExtension (file.getFileExtension());

    // JUCE's WAV and AIFF readers decode whole bytes of up to 32 bits. Other sizes come out as
    // whatever the buffer held, and a frame under a byte or over 5760 bytes stops them dead.
    if (dynamic_cast<juce::FlacAudioFormat*> (&format) == nullptr
        && ! juce::Array<unsigned int> { 8, 16, 24, 32 }.contains (reader->bitsPerSample))
    {
        error = file.getFullPathName() + " has " + juce::String (reader->bitsPerSample)
                + "-bit samples; WAV and AIFF files are read at 8, 16, 24 or 32 bits";
        return nullptr;
    }

    if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
    {
        error = file.getFullPathName() + " has an unusable sample rate (" + juce::String (reader->sampleRate) + " Hz)";
        return nullptr;
    }

    const auto declaredLength = juce::jmax ((juce::int64) 0, reader->lengthInSamples);
    const auto length = ReadableLength::find (file, format, declaredLength);

    if (length == 0)
    {
        error = file.getFullPathName() + " holds no readable audio"
                + (declaredLength > 0 ? " (shorter than its header says: damaged or cut short)" : "");
        return nullptr;
    }

    std::unique_ptr<RenderInput> input (new RenderInput());
    input->sampleRate = reader->sampleRate;
    input->numChannels = (int) reader->numChannels;
    input->bitsPerSample = (int) reader->bitsPerSample;
    input->length = length;
    input->declaredLength = declaredLength;
    input->reader = std::move (reader);
    return input;
}

std::unique_ptr<RenderInput> RenderInput::fromBuffer (juce::AudioBuffer<float> audio, double sampleRate)
{
    std::unique_ptr<RenderInput> input (new RenderInput());
    input->sampleRate = sampleRate;
    input->numChannels = audio.getNumChannels();
    input->length = audio.getNumSamples();
    input->declaredLength = input->length;
    input->memory = std::move (audio);
    return input;
}

void RenderInput::read (juce::AudioBuffer<float>& block, int numSamples)
{
    const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, length - position);

    if (available > 0 && reader != nullptr)
        reader->read (&block, 0, available, position, true, true);
    else if (available > 0)
        for (int channel = 0; channel < numChannels; ++channel)
            block.copyFrom (channel, 0, memory, channel, (int) position, available);

    if (available < numSamples)
        block.clear (available, numSamples - available);

    position += numSamples;
}
