/*
 * Runs an input through the plug-in block by block and writes the result to a temporary file that
 * replaces the target once the last block is in. The plug-in works in place, so a copy of each
 * input block is kept when a picture is wanted. The picture is drawn after the audio, from what
 * the plot gathered on the way. A step that fails returns nothing and leaves its reason in error.
 */
#include "OfflineRenderer.h"

#include "PngFile.h"

#include "RenderLoop.h"
#include "SpectrogramPlot.h"

#include <cmath>

namespace
{
int bitDepthFor (juce::AudioFormat& format, int inputBits)
{
    const auto possible = format.getPossibleBitDepths();

    // Keeps the input's depth where the format has it. Otherwise 24 bits, or the last depth
    // listed: a 32-bit input going to FLAC, which has no 32 here, becomes 24.
    if (possible.contains (inputBits))
        return inputBits;

    return possible.contains (24) ? 24 : possible.getLast();
}

std::unique_ptr<juce::AudioFormatWriter>
    createWriter (const juce::File& file, const RenderInput& input, juce::AudioFormatManager& formats, juce::String& error)
{
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
    {
        error = "cannot write '" + file.getFileExtension() + "' files: name the output .wav, .aiff or .flac";
        return nullptr;
    }

    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

    if (stream == nullptr)
    {
        error = "cannot write to " + file.getFullPathName();
        return nullptr;
    }

    const auto options = juce::AudioFormatWriterOptions()
                             .withSampleRate (input.getSampleRate())
                             .withNumChannels (input.getNumChannels())
                             .withBitsPerSample (bitDepthFor (*format, input.getBitsPerSample()));

    // The writer takes the stream only when it can be made.
    auto writer = format->createWriterFor (stream, options);

    if (writer == nullptr)
        error = "cannot write a " + format->getFormatName() + " at " + juce::String (input.getSampleRate()) + " Hz";

    return writer;
}

// The controller number as the plug-in shows it: "64" gives 64, a word such as "Off" gives -1, and
// a plug-in without the parameter counts as 64.
int readHoldController (HostedPlugin& plugin)
{
    if (auto* controller = plugin.findParameter ("holdMidiCc"))
    {
        const auto text = controller->getCurrentValueAsText();
        return text.containsOnly ("0123456789") && text.isNotEmpty() ? text.getIntValue() : -1;
    }

    return 64;
}
} // namespace

std::optional<OfflineRenderer::Result>
    OfflineRenderer::render (HostedPlugin& plugin, RenderInput& input, const HoldSchedule& schedule, const Job& job, juce::String& error)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto rate = input.getSampleRate();
    const auto channels = input.getNumChannels();
    // A tail of 0.5 s at 44100 Hz adds 22050 samples; a negative tail adds none.
    const auto total = input.getLengthInSamples() + (juce::int64) std::llround (juce::jmax (0.0, job.tailSeconds) * rate);

    auto* holdParameter = plugin.findParameter ("hold");

    // Only spans need the parameter, so a schedule without them goes on with a null holdParameter.
    if (schedule.hasSpans() && holdParameter == nullptr)
    {
        error = "the plug-in has no hold parameter to drive";
        return std::nullopt;
    }

    if (! plugin.prepare (rate, channels, job.blockSize, error))
        return std::nullopt;

    if (! job.outputFile.getParentDirectory().createDirectory())
    {
        error = "cannot create the folder " + job.outputFile.getParentDirectory().getFullPathName();
        return std::nullopt;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Lies beside the target with the same extension, so the folder must exist by now and
    // createWriter picks the target's format. It is deleted on an early return, after the writer
    // declared below it has closed it.
    juce::TemporaryFile temporary (job.outputFile);
    auto writer = createWriter (temporary.getFile(), input, formats, error);

    if (writer == nullptr)
        return std::nullopt;

    std::unique_ptr<SpectrogramPlot> plot;

    if (job.plotFile != juce::File())
        plot = std::make_unique<SpectrogramPlot> (rate, total);

    RenderLoop loop (plugin.getInstance(), schedule.getEvents (rate), holdParameter);
    juce::AudioBuffer<float> block (channels, job.blockSize);
    juce::AudioBuffer<float> dry (channels, job.blockSize);

    // 1000 samples in blocks of 512 go as 512 and 488. With a total of 0 the loop and its division
    // by total are skipped.
    for (juce::int64 done = 0; done < total;)
    {
        const auto count = (int) juce::jmin ((juce::int64) job.blockSize, total - done);
        input.read (block, count);

        if (plot != nullptr)
            dry.makeCopyOf (block, true);

        // A view on block's own memory, count samples long: the plug-in sees no stale samples
        // after a short last block, and its output lands in block.
        juce::AudioBuffer<float> stretch (block.getArrayOfWritePointers(), channels, count);
        loop.process (stretch);

        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
        {
            error = "could not write " + job.outputFile.getFullPathName() + " (disk full?)";
            return std::nullopt;
        }

        if (plot != nullptr)
            plot->addBlock (dry, block, count);

        done += count;

        if (job.onProgress)
            job.onProgress ((double) done / (double) total);
    }

    // Destroying the writer completes the header and closes the file, which has to happen before
    // it is moved.
    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "could not write " + job.outputFile.getFullPathName();
        return std::nullopt;
    }

    const auto rendered = juce::Time::getMillisecondCounterHiRes();

    if (plot != nullptr)
    {
        const auto spans = schedule.getPressedSpans (readHoldController (plugin), (double) total / rate);

        if (! PngFile::write (plot->draw (spans, job.inputTitle, job.outputTitle), job.plotFile, error))
            return std::nullopt;
    }

    const auto finished = juce::Time::getMillisecondCounterHiRes();
    return Result { (double) total / rate, (rendered - started) / 1000.0, (finished - rendered) / 1000.0 };
}
