#include "DirectVst3Host.h"
#include "RenderToolRun.h"
#include "fixtures/SavedSettings.h"
#include "plugin/StateXml.h"
#include "support/LargeStates.h"
#include "support/LinearTime.h"
#include "support/NestedStates.h"
#include "support/RefusedStates.h"
#include "support/SmallStack.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

// Projects saved with earlier builds open with the settings they were saved with: component
// states a VST3 host stored, loaded into today's bundle as a host loads them, and states the
// render tool saved, loaded by today's tool. A damaged or hostile state leaves it unharmed.
namespace
{
using SavedSettings::Setting;

juce::File fixture (const juce::String& name) { return juce::File (CALMWICK_FIXTURES_DIR).getChildFile (name); }

// The values in the plug-in's own state, the block a VST3 component state starts with.
std::map<juce::String, double> valuesIn (const juce::MemoryBlock& componentState)
{
    std::map<juce::String, double> values;

    // The whole component state can be passed in because JUCE's binary XML carries its own length,
    // which leaves the trailer behind it unread. Bytes that don't decode give an empty map rather
    // than a failure here.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize()))
        for (const auto* parameter : xml->getChildWithTagNameIterator ("PARAM"))
            values[parameter->getStringAttribute ("id")] = parameter->getDoubleAttribute ("value");

    return values;
}

// The component state inside the render tool's state file, JUCE's host container.
juce::MemoryBlock componentStateIn (const juce::File& toolState)
{
    // A step that fails leaves the component empty. valuesIn then returns no values, and the test
    // fails in expectSettings on the count.
    juce::MemoryBlock container, component;

    if (toolState.loadFileAsData (container))
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (container.getData(), (int) container.getSize()))
            if (const auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());

    return component;
}

bool hasSettings (const std::map<juce::String, double>& values, const std::vector<Setting>& settings)
{
    return values.size() == settings.size()
           && std::all_of (settings.begin(),
                           settings.end(),
                           [&] (const Setting& setting)
                           { return values.count (setting.id) == 1 && std::abs (values.at (setting.id) - setting.value) <= 1.0e-6; });
}

void expectSettings (const std::map<juce::String, double>& values, const std::vector<Setting>& settings)
{
    // The count catches parameters the recorded settings don't know, which the loop below would
    // never look up.
    EXPECT_EQ (values.size(), settings.size());

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.id);
        // Stops this helper before at() could throw for a missing id. It returns only from the
        // helper, so the calling test carries on.
        ASSERT_EQ (values.count (setting.id), 1u);
        EXPECT_NEAR (values.at (setting.id), setting.value, 1.0e-6);
    }
}
std::unique_ptr<DirectVst3Host> loadBundle()
{
    std::string error;
    auto host = DirectVst3Host::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    // GoogleTest's ASSERT macros can't be used in a function that returns a value, so a failed
    // load is reported here and a null host returned. Callers that must stop have to test the
    // pointer themselves.
    EXPECT_NE (host, nullptr) << error;
    return host;
}

// JUCE ends a component state with a zero word, its private data, their size and this identifier.
constexpr size_t identifierSize = 15; // "JUCEPrivateData"
// The trailer's length without its private data: 8 bytes of zero word, 8 of size and 15 of
// identifier make 31.
constexpr size_t trailerSize = identifierSize + 16;

// Found by counting back from the end, so the state has to end in a whole trailer. With 1000 bytes
// and 100 bytes of private data, the size is at 977, the private data at 877 and the trailer
// starts at 977 - 100 - 8 = 869.
size_t sizeFieldOffset (const juce::MemoryBlock& state) { return state.getSize() - identifierSize - 8; }

juce::uint64 trailerSizeOf (const juce::MemoryBlock& state)
{
    return juce::ByteOrder::littleEndianInt64 (juce::addBytesToPointer (state.getData(), sizeFieldOffset (state)));
}

// Where JUCE's trailer starts: its zero word, before its private data.
size_t trailerStartOf (const juce::MemoryBlock& state) { return sizeFieldOffset (state) - (size_t) trailerSizeOf (state) - 8; }

// Takes the state by value, so the caller's copy stays valid for the next case. Only the eight
// size bytes change; the length and the identifier stay as they were.
juce::MemoryBlock withTrailerSize (juce::MemoryBlock state, juce::uint64 size)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (size);
    state.copyFrom (&littleEndian, (int) sizeFieldOffset (state), sizeof (littleEndian));
    return state;
}

// The range is half open: the byte at end is left out, and end must not be less than start.
juce::MemoryBlock bytesOf (const juce::MemoryBlock& state, size_t start, size_t end)
{
    return { juce::addBytesToPointer (state.getData(), start), end - start };
}

juce::MemoryBlock blockOf (const std::vector<std::uint8_t>& bytes) { return { bytes.data(), bytes.size() }; }

// The state's own block, then JUCE's trailer around the private data given, as JUCE writes a
// ValueTree: its type, its properties' count, names and values, its children's count.
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& state, const std::vector<juce::uint8>& afterType)
{
    const auto* bytes = static_cast<const std::uint8_t*> (state.getData());
    return blockOf (LargeStates::componentState ({ bytes, bytes + trailerStartOf (state) }, afterType));
}

// JUCE's private data after its type: one child inside another, this many levels deep, each of
// type "a" with no properties and one child (a count is a length byte and that many bytes).
std::vector<juce::uint8> treesNested (int levels)
{
    // No properties (a zero count is a single byte), then one child. Each level adds five bytes,
    // so two levels make 13, and the innermost tree still announces a child that isn't there.
    std::vector<juce::uint8> bytes { 0, 1, 1 };

    for (int level = 0; level < levels; ++level)
        bytes.insert (bytes.end(), { 'a', 0, 0, 1, 1 });

    return bytes;
}

// JUCE's private data after its type: a "Bypass" property holding arrays of one element each,
// this many levels deep (each a value of one byte's size, the array marker and its count).
std::vector<juce::uint8> arraysNested (int levels)
{
    // One property, its name and the zero ending the name. The value that follows is left to the
    // loop, where each array's only element is the next array.
    std::vector<juce::uint8> bytes { 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0 };

    for (int level = 0; level < levels; ++level)
        bytes.insert (bytes.end(), { 1, 1, 7, 1, 1 });

    return bytes;
}

// Checks that the host still reports sane values, saves finite ones and processes sound. The host
// must have been prepared for blocks of at least 512 samples.
void expectUnharmed (DirectVst3Host& host)
{
    // Only the ids are used here, since the values may be anything in range after a crafted state.
    for (const auto& setting : SavedSettings::all.front().settings)
    {
        const auto value = host.getNormalizedValue (DirectVst3Host::idOf (setting.id));
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0 && value <= 1.0) << setting.id << " = " << value;
    }

    for (const auto& [id, value] : valuesIn (host.getState()))
        EXPECT_TRUE (std::isfinite (value)) << id;

    std::vector<float> left (512), right (512);

    // A sine at half of full scale: 0.0576 radians a sample is about 440 Hz at the 48 kHz the
    // tests prepare, so the block holds between four and five cycles.
    for (size_t sample = 0; sample < left.size(); ++sample)
        left[sample] = right[sample] = 0.5f * (float) std::sin (0.0576 * (double) sample);

    float* channels[] { left.data(), right.data() };
    DirectVst3Host::ParameterChanges noChanges;
    EXPECT_EQ (host.process (channels, 512, noChanges), Steinberg::kResultOk);

    // process works in place, so the channels now hold the output. The bound of 10 leaves room for
    // gain but catches a runaway signal, and the ASSERT ends the check at the first bad sample
    // instead of reporting hundreds.
    for (const auto* channel : channels)
        for (size_t sample = 0; sample < left.size(); ++sample)
            ASSERT_TRUE (std::isfinite (channel[sample]) && std::abs (channel[sample]) < 10.0f) << sample;
}
} // namespace

TEST (SavedState, CraftedVst3StatesLeaveThePluginWorking)
{
    juce::MemoryBlock valid;
    ASSERT_TRUE (fixture ("vst3-juce8-latch-held.vststate").loadFileAsData (valid));
    const auto& validSettings = SavedSettings::all.front().settings;
    const auto trailerStart = trailerStartOf (valid);

    const struct
    {
        const char* damage;
        std::function<juce::MemoryBlock()> make;
        int maximumBytesPerRead;
        bool loadsTheSettings; // the state's own block is intact and must load
    } cases[] = {
        { "trailer size 0x7fffffff", [&] { return withTrailerSize (valid, 0x7fffffff); }, 0, false },
        { "trailer size 2^64 - 1", [&] { return withTrailerSize (valid, ~(juce::uint64) 0); }, 0, false },
        { "trailer size 0x10000", [&] { return withTrailerSize (valid, 0x10000); }, 0, false },
        { "trailer size one more than the state holds",
          [&] { return withTrailerSize (valid, valid.getSize() - trailerSize + 1); },
          0,
          false },
        { "trailer size 0", [&] { return withTrailerSize (valid, 0); }, 0, false },
        { "a trailer with no block before it", [&] { return bytesOf (valid, trailerStart, valid.getSize()); }, 0, false },
        { "a stream ending inside the trailer's size", [&] { return bytesOf (valid, 0, sizeFieldOffset (valid) + 4); }, 0, false },
        { "an identifier ending in a UTF-8 lead byte",
          [&]
          {
              auto state = valid;
              state[state.getSize() - 1] = (char) 0xf0;
              return state;
          },
          0,
          true },
        { "a whole state read 7 bytes at a time", [&] { return valid; }, 7, true },
        // A count is a length byte and that many bytes, least significant first.
        { "JUCE's private data claiming 2^31 - 1 properties",
          [&] {
              return withPrivateData (valid, { 4, 0xff, 0xff, 0xff, 0x7f });
          },
          0,
          true },
        { "JUCE's private data claiming 2^31 - 1 children",
          [&] {
              return withPrivateData (valid, { 0, 4, 0xff, 0xff, 0xff, 0x7f });
          },
          0,
          true },
        { "JUCE's private data holding a property of 2 GB",
          [&] {
              return withPrivateData (valid, { 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8 });
          },
          0,
          true },
        { "JUCE's private data holding an array of 2^31 - 1 elements",
          [&] {
              return withPrivateData (valid, { 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f });
          },
          0,
          true },
    };

    for (const auto& c : cases)
    {
        for (const auto tellsItsSize : { true, false })
        {
            SCOPED_TRACE (juce::String (c.damage)
                          + (tellsItsSize ? ", from a stream that tells its size" : ", from a stream that does not"));
            const auto host = loadBundle();
            ASSERT_NE (host, nullptr);
            ASSERT_TRUE (host->prepare (48000.0, 512));

            Vst3MemoryStream crafted (c.make(), tellsItsSize, c.maximumBytesPerRead);
            const auto answer = host->setState (crafted);

            if (c.loadsTheSettings)
                expectSettings (valuesIn (host->getState()), validSettings);

            // Restored exactly when the settings loaded: the state's block is the valid one's.
            EXPECT_EQ (answer == Steinberg::kResultTrue, hasSettings (valuesIn (host->getState()), validSettings));

            expectUnharmed (*host);

            Vst3MemoryStream whole (valid, tellsItsSize);
            ASSERT_EQ (host->setState (whole), Steinberg::kResultTrue);
            expectSettings (valuesIn (host->getState()), validSettings);
        }
    }
}

TEST (SavedState, Vst3StatesOfEarlierBuildsLoadWithTheirSettings)
{
    for (const auto& saved : SavedSettings::all)
    {
        SCOPED_TRACE (saved.name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (fixture ("vst3-juce8-" + juce::String (saved.name) + ".vststate").loadFileAsData (bytes));

        const auto host = loadBundle();
        ASSERT_NE (host, nullptr);

        Vst3MemoryStream stream (bytes);
        ASSERT_EQ (host->setState (stream), Steinberg::kResultTrue);
        expectSettings (valuesIn (host->getState()), saved.settings);
        EXPECT_EQ (host->getState(), bytes) << "saved back as it was";

        for (const auto& setting : saved.settings)
            EXPECT_EQ (host->getDisplayText (DirectVst3Host::idOf (setting.id)), setting.text) << setting.id;
    }
}

TEST (SavedState, RenderToolStatesOfEarlierBuildsLoadWithTheirSettings)
{
    const auto saved = juce::File::createTempFile (".state");

    for (const auto& settings : SavedSettings::all)
    {
        SCOPED_TRACE (settings.name);
        const auto state = fixture ("render-juce8-" + juce::String (settings.name) + ".state");
        const auto run = RenderToolRun::run ({ "--state",
                                               state.getFullPathName(),
                                               "--save-state",
                                               saved.getFullPathName(),
                                               "--out-dir",
                                               saved.getParentDirectory().getChildFile ("calmwick-saved-state-render").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        expectSettings (valuesIn (componentStateIn (saved)), settings.settings);

        juce::MemoryBlock before, after;
        ASSERT_TRUE (state.loadFileAsData (before) && saved.loadFileAsData (after));
        EXPECT_EQ (after, before) << "saved back as it was";
    }

    saved.deleteFile();
    saved.getParentDirectory().getChildFile ("calmwick-saved-state-render").deleteRecursively();
}

TEST (SavedState, DeeplyNestedStatesLeaveThePluginWorkingOnASmallStack)
{
    juce::MemoryBlock valid;
    ASSERT_TRUE (fixture ("vst3-juce8-latch-held.vststate").loadFileAsData (valid));
    constexpr int millionLevels = 1'000'000;

    const struct
    {
        const char* nesting;
        std::function<juce::MemoryBlock()> make;
    } cases[] = {
        { "the plug-in's block, elements",
          [] { return blockOf (NestedStates::stateBlock (NestedStates::elementsNested (millionLevels))); } },
        { "the plug-in's block, an entity inside itself",
          [] { return blockOf (NestedStates::stateBlock (NestedStates::entityInsideItself())); } },
        { "JUCE's private data, trees", [&] { return withPrivateData (valid, treesNested (millionLevels)); } },
        { "JUCE's private data, arrays in a property", [&] { return withPrivateData (valid, arraysNested (millionLevels)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.nesting);
        const auto host = loadBundle();
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->prepare (48000.0, 512));
        const auto before = valuesIn (host->getState());

        Vst3MemoryStream crafted (c.make());
        Steinberg::tresult answer = Steinberg::kResultTrue;
        runOnSmallStack ([&] { answer = host->setState (crafted); });

        EXPECT_EQ (answer, Steinberg::kResultFalse);
        EXPECT_EQ (valuesIn (host->getState()), before);
        expectUnharmed (*host);

        Vst3MemoryStream whole (valid);
        runOnSmallStack ([&] { host->setState (whole); });
        expectSettings (valuesIn (host->getState()), SavedSettings::all.front().settings);
    }
}

TEST (SavedState, LargeVst3StatesLoadOrAreRefusedInTimeLinearInTheirSize)
{
    // A host restores a project and saves it again, both timed: the plug-in's block up to the
    // longest text its reader takes loads (dryLevel 0, and only that saved back), and JUCE's
    // private data up to 4 kB (patches/juce/0012); anything longer leaves the plug-in as it was.
    juce::MemoryBlock valid;
    ASSERT_TRUE (fixture ("vst3-juce8-latch-held.vststate").loadFileAsData (valid));
    const auto stateWith = [] (const std::string& document)
    { return blockOf (LargeStates::componentState (NestedStates::stateBlock (document), LargeStates::bypassOff)); };
    const auto loadedState = [] (const juce::MemoryBlock& state)
    {
        const auto host = loadBundle();
        Vst3MemoryStream stream (state);
        host->setState (stream);
        return host->getState();
    };
    const auto withDryLevelAtZero = loadedState (stateWith ("<PARAMETERS>" + LargeStates::dryLevelAtZero + "</PARAMETERS>"));

    struct Crafted
    {
        std::string shape;
        std::vector<std::size_t> sizes;
        std::function<juce::MemoryBlock (std::size_t)> make;
        std::size_t longestLoaded;
        juce::MemoryBlock loaded;
    };

    std::vector<Crafted> crafted;

    for (const auto shape : LargeStates::allShapes)
        crafted.push_back ({ LargeStates::nameOf (shape),
                             { 15'000, 30'000, 60'000, 1'000'000, 2'000'000, 4'000'000 },
                             [=] (std::size_t bytes) { return stateWith (LargeStates::document (shape, bytes)); },
                             (std::size_t) StateXml::longestText,
                             withDryLevelAtZero });

    crafted.push_back ({ "JUCE's private data, properties",
                         { 1'000, 2'000, 4'000, 1'000'000, 2'000'000, 4'000'000 },
                         [&] (std::size_t bytes) { return withPrivateData (valid, LargeStates::privateDataProperties (bytes)); },
                         4096,
                         valid });

    for (const auto& c : crafted)
    {
        SCOPED_TRACE (c.shape);
        std::vector<LinearTime::Row> rows;

        for (const auto bytes : c.sizes)
        {
            SCOPED_TRACE (bytes);
            const auto host = loadBundle();
            ASSERT_NE (host, nullptr);
            const auto before = host->getState();
            Vst3MemoryStream stream (c.make (bytes));
            juce::MemoryBlock saved;

            const auto restoreAndSave = [&]
            {
                stream.rewind();
                host->setState (stream);
                saved = host->getState();
            };

            rows.push_back ({ stream.getBytes().getSize(), LinearTime::secondsPerCall (restoreAndSave) });
            EXPECT_EQ (saved, bytes <= c.longestLoaded ? c.loaded : before);
        }

        LinearTime::expectLinear (rows);
    }
}

// A state the plug-in refuses is answered as not restored, from either kind of stream.
TEST (SavedState, StatesThePluginRefusesAreAnsweredAsRefused)
{
    for (const auto& [name, block] : RefusedStates::all())
    {
        for (const auto tellsItsSize : { true, false })
        {
            SCOPED_TRACE (name + (tellsItsSize ? ", from a stream that tells its size" : ", from a stream that does not"));
            const auto host = loadBundle();
            ASSERT_NE (host, nullptr);
            const auto before = host->getState();

            Vst3MemoryStream stream (blockOf (block), tellsItsSize);
            EXPECT_EQ (host->setState (stream), Steinberg::kResultFalse);
            EXPECT_EQ (host->getState(), before);
        }
    }
}

TEST (SavedState, HostsSeeExactlyTheRestoredValues)
{
    // Each parameter is written an in-between value that snaps to a step (or, continuous, to
    // itself), then a state restored whose value is that step or another one.
    const struct
    {
        const char* kind;
        const char* id;
        // For the switches and the choice, this and otherValue lie on either side of the midpoint,
        // so one restored state matches the step already in effect and the other changes it.
        double written;
        double otherValue; // snaps elsewhere
    } parameters[] = {
        { "switch", "directMidiEnabled", 0.7, 0.2 },
        { "switch", "hold", 0.3, 0.9 },
        { "choice", "mode", 0.7, 0.2 },
        { "continuous", "dryLevel", 0.3, 0.8 },
    };

    for (const auto& parameter : parameters)
    {
        const auto id = DirectVst3Host::idOf (parameter.id);

        // A state holding the parameter at what a value snaps to, and what the host then reads.
        const auto stateAt = [&] (double normalised)
        {
            const auto reference = loadBundle();
            reference->setNormalizedValue (id, normalised);
            Vst3MemoryStream saved (reference->getState());
            const auto fresh = loadBundle();
            fresh->setState (saved);
            return std::pair { saved.getBytes(), fresh->getNormalizedValue (id) };
        };

        for (const auto throughProcess : { false, true })
        {
            for (const auto restoredValue : { parameter.written, parameter.otherValue })
            {
                SCOPED_TRACE (juce::String (parameter.kind) + " " + parameter.id + " written "
                              + (throughProcess ? "through process()" : "through the controller") + ", state at the step of "
                              + juce::String (restoredValue));
                const auto [state, expected] = stateAt (restoredValue);

                if (juce::String (parameter.kind) != "continuous")
                {
                    // Makes sure the case tests something: with a step of 0 or 1 expected, a
                    // written 0.7 or 0.3 that survives the restore can't pass.
                    ASSERT_TRUE (expected == 0.0 || expected == 1.0) << expected;
                }

                const auto host = loadBundle();
                ASSERT_NE (host, nullptr);
                ASSERT_TRUE (host->prepare (48000.0, 512));

                if (throughProcess)
                {
                    std::vector<float> left (64), right (64);
                    float* channels[] { left.data(), right.data() };
                    DirectVst3Host::ParameterChanges changes;
                    // The change arrives with the audio block, as automation does; the other
                    // branch never calls process before the state is restored.
                    changes.add (id, 0, parameter.written);
                    ASSERT_EQ (host->process (channels, 64, changes), Steinberg::kResultOk);
                }
                else
                {
                    host->setNormalizedValue (id, parameter.written);
                }

                Vst3MemoryStream stream (state);
                host->setState (stream);

                // The tightest case is a state at the step the written value already snaps to. The
                // parameter's effective value doesn't change, yet the host must read the step and
                // not the 0.7 it wrote.
                EXPECT_NEAR (host->getNormalizedValue (id), expected, 1.0e-7);
                // Compares the whole map exactly, so restoring must not disturb the other
                // parameters either.
                EXPECT_EQ (valuesIn (host->getState()), valuesIn (state));
            }
        }
    }
}
