/*
 * Checks the processor from the outside, as a plug-in wrapper deals with it, and then the
 * resources built into the binary. The processor tests cover bus layouts, identity, programs, the
 * timer and the life of the editor, without rendering any audio. The asset tests compare the
 * embedded data byte by byte with the files in the source tree, then load the icon and the fonts
 * through JUCE to show that they are usable.
 */
#include "plugin/CalmwickAudioProcessor.h"

#include <CalmwickAssets.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;

// One bus on each side, as the processor has. JUCE turns down a layout with another number of
// buses before it asks the processor.
juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

juce::MemoryBlock committedAsset (const char* fileName)
{
    juce::MemoryBlock data;
    // A file that can't be read leaves the block empty, which the caller has to check, or a
    // missing file would only show up as a difference in content.
    juce::File (CALMWICK_SOURCE_DIR).getChildFile ("assets").getChildFile (fileName).loadFileAsData (data);
    return data;
}
} // namespace

TEST (ProcessorShell, AcceptsMonoOrStereoOnEachSide)
{
    CalmwickAudioProcessor processor;
    // Mono and stereo mix freely, but neither side may be disabled. The quadraphonic row shows
    // that equal sides alone are not enough.
    const struct
    {
        Set input, output;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.input, c.output)), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
}

TEST (ProcessorShell, StartsWithStereoBusesNamedInputAndOutput)
{
    CalmwickAudioProcessor processor;
    // Fatal, because the bus pointers below are used directly and exist only if the counts are
    // right.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorShell, IdentityAndHostQueries)
{
    CalmwickAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Calmwick");
    EXPECT_STREQ (JucePlugin_Name, "Calmwick");
    EXPECT_STREQ (JucePlugin_Manufacturer, "Orrindale");
    // JUCE derives the VST3 class ids from this code and the next one, so changing either makes
    // hosts see a different plug-in and lose it in saved sessions.
    EXPECT_EQ (JucePlugin_ManufacturerCode, 0x4f727264); // 'Orrd'
    EXPECT_EQ (JucePlugin_PluginCode, 0x436d776b); // 'Cmwk'
    EXPECT_STREQ (JucePlugin_Vst3Category, "Fx");
    EXPECT_STREQ (JucePlugin_VersionString, "1.0.0");
    EXPECT_EQ (JucePlugin_IsSynth, 0);
    EXPECT_EQ (JucePlugin_WantsMidiInput, 1);
    EXPECT_EQ (JucePlugin_ProducesMidiOutput, 0);

    EXPECT_TRUE (std::isinf (processor.getTailLengthSeconds()));
    // isinf also accepts negative infinity, so the sign needs its own check. An endless tail tells
    // the host that sound may go on after the input has stopped.
    EXPECT_GT (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ProcessorShell, OneUnnamedProgramThatNothingChanges)
{
    CalmwickAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    // An index past the only program gives an empty name as well.
    EXPECT_EQ (processor.getProgramName (5), "");

    processor.setCurrentProgram (0);
    processor.changeProgramName (0, "Mine");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
}

TEST (ProcessorShell, RunsItsTimerAtThirtyHertz)
{
    CalmwickAudioProcessor processor;
    EXPECT_TRUE (processor.isTimerRunning());
    // The interval is in whole milliseconds, so 1000 / 30 is 33 and the true rate is slightly
    // above 30 Hz.
    EXPECT_EQ (processor.getTimerInterval(), 1000 / 30);
}

TEST (ProcessorShell, EditorComesAndGoesWithoutTouchingTheProcessor)
{
    CalmwickAudioProcessor processor;
    // Learn is left listening on purpose: opening and closing the editor must not cancel it, which
    // the last check confirms.
    processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    for (int round = 0; round < 3; ++round)
    {
        // The caller owns the editor, and it is deleted at the end of each round. The processor
        // has to be told first, or it would keep pointing to a deleted editor when the next round
        // asks for one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorAndMakeActive());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        processor.editorBeingDeleted (editor.get()); // as a wrapper does before deleting it
    }

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    // Compares the saved bytes, so any parameter or other stored value that the editor changed
    // would show.
    EXPECT_EQ (before, after);
    EXPECT_TRUE (processor.isTimerRunning());
    EXPECT_EQ (processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnListening);
}

TEST (Assets, EmbeddedResourcesMatchTheCommittedFiles)
{
    const struct
    {
        const char* resource;
        const char* fileName;
    } cases[] = {
        { "CalmwickIcon_png", "CalmwickIcon.png" },
        { "InterRegular_ttf", "Inter-Regular.ttf" },
        { "InterSemiBold_ttf", "Inter-SemiBold.ttf" },
        { "InterMedium_ttf", "Inter-Medium.ttf" },
    };

    // Keeps the index within both lists and also fails when a resource is added without a row
    // here.
    ASSERT_EQ (CalmwickAssets::namedResourceListSize, (int) std::size (cases));

    for (int index = 0; index < (int) std::size (cases); ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.resource);
        // The rows must follow the order of the embedded list. Resource names drop the hyphen and
        // turn the dot into an underscore: "Inter-Regular.ttf" becomes InterRegular_ttf.
        EXPECT_STREQ (CalmwickAssets::namedResourceList[index], c.resource);

        int size = 0;
        const auto* data = CalmwickAssets::getNamedResource (c.resource, size);
        ASSERT_NE (data, nullptr);

        const auto committed = committedAsset (c.fileName);
        // Without this, a failed read would be reported below as a mismatch in content.
        ASSERT_GT (committed.getSize(), 0u);
        EXPECT_EQ (juce::MemoryBlock (data, (size_t) size), committed);
        EXPECT_STREQ (CalmwickAssets::getNamedResourceOriginalFilename (c.resource), c.fileName);
    }
}

TEST (Assets, UnknownNamesFindNothing)
{
    // A font that is not embedded, an empty name, a real name in the wrong case and a null
    // pointer: lookup is exact and has to cope with each of them.
    for (const char* name : { "InterBold_ttf", "", "calmwickicon_png", static_cast<const char*> (nullptr) })
    {
        // Starts away from 0 to prove that a failed lookup resets the size and doesn't just leave
        // it alone.
        int size = 123;
        EXPECT_EQ (CalmwickAssets::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    EXPECT_EQ (CalmwickAssets::getNamedResourceOriginalFilename ("Nothing_png"), nullptr);
}

TEST (Assets, IconIsASquarePng)
{
    const auto icon = juce::ImageCache::getFromMemory (CalmwickAssets::CalmwickIcon_png, CalmwickAssets::CalmwickIcon_pngSize);
    // Data that can't be decoded gives an invalid image, whose size would say nothing.
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), 1024);
    EXPECT_EQ (icon.getHeight(), 1024);
}

TEST (Assets, FontsLoadAsTypefaces)
{
    for (auto [data, size] : { std::pair { CalmwickAssets::InterRegular_ttf, CalmwickAssets::InterRegular_ttfSize },
                               std::pair { CalmwickAssets::InterSemiBold_ttf, CalmwickAssets::InterSemiBold_ttfSize },
                               std::pair { CalmwickAssets::InterMedium_ttf, CalmwickAssets::InterMedium_ttfSize } })
    {
        const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr);
        // The name is that of the family without the style, so all three weights answer "Inter".
        EXPECT_EQ (typeface->getName(), "Inter");
    }
}
