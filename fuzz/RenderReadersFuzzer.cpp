// Arbitrary bytes as the files calmwick-render reads, the first byte choosing which: an input
// in each audio format, a MIDI file for --midi or a state for --state, each read through the
// tool's own code. Each must be refused with a reason or read in full, to a length its size holds.
#include "HoldSchedule.h"
#include "HostedPlugin.h"
#include "RenderInput.h"

#include "FuzzTarget.h"
#include "support/SmallStack.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace
{
const char* const extensions[] { ".wav", ".aiff", ".flac", ".mid", ".state" };

// A FLAC frame holds up to 65536 samples, in a few bytes if they are all one value, and the
// decoder fills a gap of missing frames before one with up to 50 frames of silence.
constexpr juce::int64 maximumSamplesPerFlacByte = 51 * 65536;
constexpr int blockSize = 512;

void readAudio (const juce::File& file, juce::int64 fileSize)
{
    juce::String error;
    const auto input = RenderInput::openFile (file, error);

    if (input == nullptr)
    {
        require (error.isNotEmpty());
        return;
    }

    const auto length = input->getLengthInSamples();
    const auto bytesPerFrame = input->getNumChannels() * input->getBitsPerSample() / 8;
    require (length > 0 && length <= input->getDeclaredLength());
    require (file.hasFileExtension ("flac") ? length <= fileSize * maximumSamplesPerFlacByte : length * bytesPerFrame <= fileSize);

    juce::AudioBuffer<float> block (input->getNumChannels(), blockSize);

    for (juce::int64 done = 0; done < length; done += blockSize)
        input->read (block, blockSize);
}

void readMidi (const juce::File& file)
{
    HoldSchedule schedule;
    juce::String error;

    if (! schedule.addMidiFile (file, error))
    {
        require (error.isNotEmpty());
        return;
    }

    // What a render makes of it: events at sample positions, and presses for the picture.
    require (std::isfinite (schedule.getLastEventSeconds()));

    for (const auto& event : schedule.getEvents (48000.0))
        require (event.samplePosition >= 0);

    schedule.getPressedSpans (64, schedule.getLastEventSeconds());
}

HostedPlugin& getPlugin()
{
    // Loaded once and never unloaded, as JUCE itself is in FuzzSetup.cpp.
    static auto* plugin = []
    {
        juce::String error;
        auto loaded = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
        require (loaded != nullptr);
        return loaded.release();
    }();

    return *plugin;
}

void readState (const juce::File& file)
{
    auto& plugin = getPlugin();
    juce::String error;

    if (! plugin.loadState (file, error))
    {
        require (error.isNotEmpty());
        return;
    }

    for (auto* parameter : plugin.getInstance().getParameters())
        require (std::isfinite (parameter->getValue()) && parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    static const auto name = "calmwick-render-fuzz-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    const auto extension = juce::String (extensions[data[0] % std::size (extensions)]);
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + extension);
    require (file.replaceWithData (data + 1, size - 1));

    // Files are read on a small stack, so that a reader recursing once per level of nesting is
    // found long before a file grows to the size that would exhaust the tool's own. A state goes
    // through JUCE's host, which must hold the message thread, and is read on this one.
    if (extension == ".state")
        readState (file);
    else
        runOnSmallStack ([&] { extension == ".mid" ? readMidi (file) : readAudio (file, (juce::int64) size - 1); });

    file.deleteFile();
    return 0;
}
