/*
 * Checks what a host sees of the plug-in apart from its sound: its identity, its parameters and
 * its saved state. Parameters are set and read back as text through the fixture, so the tests pin
 * the wording shown to a user as well as the values. The state tests go through files, once into a
 * second instance and once with content that has to be refused. Hosts find plug-ins and automation
 * again by these IDs, so a change that breaks the expectations can also break saved projects.
 */
#include "DirectVst3Host.h"
#include "HostedCalmwickTest.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <array>
#include <cmath>

namespace
{
// The host side gives a parameter's ID as a string, so the numeric VST3 ID is turned into decimal
// text for comparison.
juce::String vst3IdOf (const char* parameterId) { return juce::String (DirectVst3Host::idOf (parameterId)); }

// The four-character codes as big-endian words.
constexpr juce::uint32 manufacturerCode = 0x4f727264; // "Orrd"
constexpr juce::uint32 pluginCode = 0x436d776b; // "Cmwk"
} // namespace

TEST_F (HostedCalmwickTest, ReportsItsIdentityToTheHost)
{
    const auto& description = plugin->getDescription();
    EXPECT_EQ (description.name, "Calmwick");
    EXPECT_EQ (description.manufacturerName, "Orrindale");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    // JUCE's host names a VST3 class by a hash of its class ID's four words; the
    // component's ID is 0xABCDEF01, 0x9182FAEB and the two codes.
    juce::uint32 classHash = 0;

    // Unsigned arithmetic wraps at 32 bits, which is part of the hash. The order of the words
    // matters, since each step multiplies what came before by 31.
    for (const auto word : { 0xabcdef01u, 0x9182faebu, manufacturerCode, pluginCode })
        classHash = classHash * 31 + word;

    // The description stores the hash as a signed int, so the same 32 bits are compared after a
    // cast.
    EXPECT_EQ (description.uniqueId, (int) classHash);

    auto& instance = plugin->getInstance();
    EXPECT_TRUE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_TRUE (instance.hasEditor());
    EXPECT_EQ (instance.getNumPrograms(), 0) << "one program reads as none through the VST3 host";

    juce::String error;
    ASSERT_TRUE (plugin->prepare (48000.0, 2, 512, error)) << error;
    EXPECT_TRUE (std::isinf (instance.getTailLengthSeconds())) << "an infinite tail keeps a held layer sounding after the input stops";
}

TEST_F (HostedCalmwickTest, NamesItsEditControllerByTheTwoCodes)
{
    const auto* client = plugin->getInstance().getVST3Client();
    ASSERT_NE (client, nullptr);
    auto* component = client->getIComponentPtr();
    ASSERT_NE (component, nullptr);

    Steinberg::TUID controllerId {};
    ASSERT_EQ (component->getControllerClassId (controllerId), Steinberg::kResultOk);

    // The controller's ID shares its first word and the two codes with the component's. Only the
    // second word differs: 0x1234ABCD in place of 0x9182FAEB.
    const std::array<juce::uint8, 16> expected { 0xab, 0xcd, 0xef, 0x01, 0x12, 0x34, 0xab, 0xcd, 'O', 'r', 'r', 'd', 'C', 'm', 'w', 'k' };

    for (size_t index = 0; index < expected.size(); ++index)
        EXPECT_EQ ((juce::uint8) controllerId[index], expected[index]) << "byte " << index;
}

TEST_F (HostedCalmwickTest, PublishesNineAutomatableParametersWithTheirDefaults)
{
    const struct
    {
        const char* id;
        const char* name;
        // The text of the default value, units included, as a fresh instance shows it.
        const char* text;
    } expected[] = {
        { "hold", "Hold", "Off" },
        { "mode", "Mode", "Momentary" },
        { "effectLevel", "Effect Level", "100.0%" },
        { "dryLevel", "Dry Level", "100.0%" },
        { "attack", "Attack", "25 ms" },
        { "release", "Release", "350 ms" },
        { "holdMidiCc", "Hold MIDI CC", "64" },
        { "holdMidiChannel", "Hold MIDI Channel", "All" },
        { "directMidiEnabled", "Direct MIDI", "On" },
    };

    auto& instance = plugin->getInstance();
    juce::Array<juce::AudioProcessorParameter*> automatable;

    // The host's bypass is the framework's, not one of the plug-in's own.
    for (auto* parameter : instance.getParameters())
        if (parameter->isAutomatable() && parameter != instance.getBypassParameter())
            automatable.add (parameter);

    // Has to stop the test on a mismatch, because the loop below indexes this list by the expected
    // table. The order of the parameters is checked along with their number.
    ASSERT_EQ (automatable.size(), 9);

    for (size_t index = 0; index < std::size (expected); ++index)
    {
        SCOPED_TRACE (expected[index].id);
        // Only hosted parameters carry a string ID, so the base class pointer is not enough for
        // the checks below.
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (automatable[(int) index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getName (64), expected[index].name);
        EXPECT_EQ (parameter->getParameterID(), vst3IdOf (expected[index].id));
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected[index].text);
        // The plug-in's own string ID has to lead to the same object, although the host knows the
        // parameter by its hashed ID.
        EXPECT_EQ (plugin->findParameter (expected[index].id), parameter);
    }
}

TEST_F (HostedCalmwickTest, ReadsValuesInRealUnitsOrInTheParametersOwnText)
{
    // Bare numbers are seconds for times (0.2 shows as 200 ms), ratios for levels (0.5 shows as
    // 50.0%) and positions for choices (1 is Latch). Text with its unit works too. The keys
    // "Effect Level" and "effectlevel" show that the display name is accepted and that case does
    // not matter.
    const struct
    {
        const char* key;
        const char* value;
        const char* shown;
    } cases[] = {
        { "attack", "0.2", "200 ms" },        { "attack", "200 ms", "200 ms" },
        { "attack", "1.5 s", "1.50 s" },      { "release", "5", "5.00 s" },
        { "dryLevel", "0.5", "50.0%" },       { "dryLevel", "50%", "50.0%" },
        { "Effect Level", "1.25", "125.0%" }, { "effectlevel", "0", "0.0%" },
        { "mode", "Latch", "Latch" },         { "mode", "1", "Latch" },
        { "holdMidiCc", "Off", "Off" },       { "holdMidiCc", "-1", "Off" },
        { "holdMidiCc", "20", "20" },         { "holdMidiChannel", "5", "5" },
        { "holdMidiChannel", "0", "All" },    { "directMidiEnabled", "off", "Off" },
        { "directMidiEnabled", "1", "On" },   { "hold", "on", "On" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + "=" + c.value);
        set (c.key, c.value);
        EXPECT_EQ (textOf (c.key), c.shown);
    }
}

TEST_F (HostedCalmwickTest, RefusesUnknownParametersAndBadValuesAndKeepsTheOldValue)
{
    // Each reason is a fragment of the expected message, so the full wording can change as long as
    // the fragment stays.
    const struct
    {
        const char* key;
        const char* value;
        const char* reason;
    } cases[] = {
        { "colour", "blue", "unknown parameter" }, { "attack", "fast", "not a number" }, { "attack", "7", "outside" },
        { "attack", "0.5 kHz", "unknown unit" },   { "dryLevel", "-0.5", "outside" },    { "dryLevel", "", "no value" },
        { "mode", "Sideways", "not one of" },      { "holdMidiCc", "120", "outside" },   { "holdMidiChannel", "17", "not one of" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + "=" + c.value);
        // For the unknown key "colour" this is "<missing colour>" both before and after, so the
        // comparison below holds for that case as well.
        const auto before = textOf (c.key);
        juce::String error;
        EXPECT_FALSE (plugin->setParameter (c.key, c.value, error));
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_EQ (textOf (c.key), before);
    }
}

TEST_F (HostedCalmwickTest, StateSavedByOneInstanceRestoresIntoAnother)
{
    // Every value here differs from its default, so a restore that did nothing would fail on each
    // of them.
    const std::pair<const char*, const char*> settings[] = {
        { "mode", "Latch" },  { "effectLevel", "0.8" }, { "dryLevel", "0.3" },      { "attack", "1.5 s" },
        { "release", "2 s" }, { "holdMidiCc", "20" },   { "holdMidiChannel", "5" }, { "directMidiEnabled", "off" },
    };

    for (const auto& [key, value] : settings)
        set (key, value);

    juce::TemporaryFile stateFile;
    juce::String error;
    ASSERT_TRUE (plugin->saveState (stateFile.getFile(), error)) << error;

    // A second instance loaded from the same bundle starts from the defaults and shares no
    // settings with the first.
    auto restored = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    ASSERT_NE (restored, nullptr) << error;
    ASSERT_TRUE (restored->loadState (stateFile.getFile(), error)) << error;

    for (const auto& [key, value] : settings)
    {
        SCOPED_TRACE (key);
        // Compares the displayed texts, so values count as equal when they read the same.
        EXPECT_EQ (restored->findParameter (key)->getCurrentValueAsText(), textOf (key));
    }
}

TEST_F (HostedCalmwickTest, RefusesAStateFileItDidNotWrite)
{
    juce::TemporaryFile garbage;
    // Well-formed XML that names a real parameter with a value in its range. Had it been applied,
    // attack would read 1.50 s instead of the default checked at the end.
    ASSERT_TRUE (garbage.getFile().replaceWithText ("<PARAMETERS><PARAM id=\"attack\" value=\"1.5\"/></PARAMETERS>"));

    juce::String error;
    EXPECT_FALSE (plugin->loadState (garbage.getFile(), error));
    EXPECT_TRUE (error.contains ("not a state")) << error;
    EXPECT_EQ (textOf ("attack"), "25 ms");
}
