#include "RenderInput.h"

#include "DeclaredLengthStream.h"
#include "ReadableLength.h"

namespace
{
// A file whose audio chunk runs past its end is read as if it were whole: JUCE 9's readers
// refuse such a file outright, where a render reads what it holds. Only the format its chunks
// name reads it: another would search the silence it is padded with, gigabytes of it.
std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats, const juce::File& file, const AudioChunks& chunks)
{
    if (! chunks.hasAudio || chunks.declaredEnd <= file.getSize())
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));

    auto stream = std::make_unique<DeclaredLengthStream> (file, chunks.declaredEnd);

    if (! stream->openedOk())
        return nullptr;

    auto* format = formats.findFormatForFileExtension (chunks.isAiff ? "aiff" : "wav");
    return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
}
} // namespace

std::unique_ptr<RenderInput> RenderInput::openFile (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "input file not found: " + file.getFullPathName();
        return nullptr;
    }

    // JUCE's WAV reader sizes its work on a chunk of cue points, loops or labels by the length the
    // chunk declares, and loops forever on a list of labels that runs past the end of the file. Only
    // the audio may run past the end, the damage a render reads through; JUCE reads nothing after it.
    const auto chunks = AudioChunks::scan (file);

    if (chunks.otherChunkRunsPastEnd)
    {
        error = file.getFullPathName() + " is damaged: a chunk besides its audio runs past the end of the file";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = createReader (formats, file, chunks);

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

    const auto isFlac = reader->getFormatName() == juce::FlacAudioFormat().getFormatName();

    // JUCE's WAV and AIFF readers decode whole bytes of up to 32 bits. Other sizes come out as
    // whatever the buffer held, and a frame under a byte or over 5760 bytes stops them dead.
    if (! isFlac && ! juce::Array<unsigned int> { 8, 16, 24, 32 }.contains (reader->bitsPerSample))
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
    const auto bytesPerFrame = (int) (reader->numChannels * reader->bitsPerSample / 8);
    const auto length = isFlac ? ReadableLength::ofFlac (file, declaredLength)
                               : ReadableLength::ofFrames (file.getSize(), chunks, bytesPerFrame, declaredLength);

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
