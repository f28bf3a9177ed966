#include "ClapCalmwick.h"
#include "fixtures/SavedSettings.h"
#include "support/LargeStates.h"
#include "support/LinearTime.h"
#include "support/NestedStates.h"
#include "support/RefusedStates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

// The settings through clap.state: the same block as the VST3's component state and the LV2's
// state, so that a preset or project saved in one format opens in another.
namespace
{
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<ClapCalmwick> instantiate()
{
    std::string error;
    auto calmwick = ClapCalmwick::create (48000.0, 256, error);
    EXPECT_NE (calmwick, nullptr) << error;
    return calmwick;
}

Bytes fixture (const std::string& name)
{
    std::ifstream file (std::string (CALMWICK_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char> (file), {} };
}

// The plug-in's own block at the start of a VST3 component state: JUCE's binary XML, a magic
// word, the length of the text that follows, the text and its terminating zero; JUCE's trailer
// comes after it.
Bytes ownBlockOf (const Bytes& componentState)
{
    std::uint32_t length = 0;
    std::memcpy (&length, componentState.data() + 4, sizeof (length));
    return { componentState.begin(), componentState.begin() + 8 + length + 1 };
}

// The value a host shows for a setting in the parameter's own units: stepped ones as they are,
// continuous ones read back from their text.
void expectSettings (ClapCalmwick& calmwick, const std::vector<SavedSettings::Setting>& settings)
{
    const auto* params = calmwick.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.id);
        char text[CLAP_NAME_SIZE] {};
        ASSERT_TRUE (
            params->value_to_text (&calmwick.plugin(), ClapCalmwick::idOf (setting.id), calmwick.value (setting.id), text, sizeof (text)));
        EXPECT_STREQ (text, setting.text);
    }
}

void setSettings (ClapCalmwick& calmwick)
{
    calmwick.queueValue (0, "mode", 1.0);
    calmwick.queueValue (0, "effectLevel", 0.64);
    calmwick.queueValue (0, "dryLevel", 0.4);
    calmwick.queueValue (0, "attack", 0.5);
    calmwick.queueValue (0, "release", 0.9);
    calmwick.queueValue (0, "holdMidiCc", 20.0);
    calmwick.queueValue (0, "holdMidiChannel", 3.0);
    calmwick.queueValue (0, "directMidiEnabled", 0.0);
    calmwick.flush();
}
} // namespace

TEST (ClapState, RestoresTheSettingsSavedFromAnotherInstance)
{
    auto original = instantiate();
    auto restored = instantiate();
    ASSERT_NE (original, nullptr);
    ASSERT_NE (restored, nullptr);
    setSettings (*original);

    const auto saved = original->saveState();
    ASSERT_FALSE (saved.empty());
    EXPECT_NE (restored->saveState(), saved) << "the settings changed the state";

    // A host may hand the bytes over a few at a time.
    ASSERT_TRUE (restored->loadState (saved, 7));

    for (const auto* id :
         { "hold", "mode", "effectLevel", "dryLevel", "attack", "release", "holdMidiCc", "holdMidiChannel", "directMidiEnabled" })
        EXPECT_EQ (restored->value (id), original->value (id)) << id;

    EXPECT_EQ (restored->saveState(), saved) << "saved again, byte for byte";
    EXPECT_EQ (restored->rescansOfValues(), 1) << "the host reads the restored values anew";
    EXPECT_TRUE (restored->takeOutputEvents().empty()) << "a load is no edit of the plug-in's";
}

// Projects saved by the VST3 build of earlier releases: the component state loads as it is, and
// the plug-in saves back exactly the block the component state starts with.
TEST (ClapState, LoadsStatesTheVst3BuildSaved)
{
    for (const auto& saved : SavedSettings::all)
    {
        SCOPED_TRACE (saved.name);
        const auto componentState = fixture ("vst3-juce8-" + std::string (saved.name) + ".vststate");
        ASSERT_GT (componentState.size(), 8u);

        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        ASSERT_TRUE (calmwick->loadState (componentState));
        expectSettings (*calmwick, saved.settings);

        // Switches read exactly 0 or 1 once the host rescans.
        EXPECT_EQ (calmwick->value ("hold"), 1.0);
        EXPECT_EQ (calmwick->value ("directMidiEnabled"), 0.0);
        EXPECT_EQ (calmwick->saveState(), ownBlockOf (componentState));
    }
}

TEST (ClapState, DamagedStatesLeaveThePluginAsItWas)
{
    const auto valid = fixture ("vst3-juce8-latch-held.vststate");
    ASSERT_GT (valid.size(), 16u);
    const auto validBlock = ownBlockOf (valid);

    // JUCE's container around a text, declaring the text's length or another.
    const auto withText = [] (const std::string& text, std::optional<std::uint32_t> declared = {})
    {
        const auto declaredLength = declared.value_or ((std::uint32_t) text.size());
        Bytes bytes { 'V', 'C', '2', '!' };
        bytes.resize (8);
        std::memcpy (bytes.data() + 4, &declaredLength, sizeof (declaredLength));
        bytes.insert (bytes.end(), text.begin(), text.end());
        bytes.push_back (0);
        return bytes;
    };

    const std::string parameters = "<PARAMETERS><PARAM id=\"dryLevel\" value=\"0.1\"/></PARAMETERS>";
    Bytes wrongMagic = validBlock;
    wrongMagic[0] = 'X';

    const std::pair<const char*, Bytes> damaged[] {
        { "empty", {} },
        { "header only", Bytes (validBlock.begin(), validBlock.begin() + 8) },
        { "wrong magic", wrongMagic },
        { "cut short", Bytes (validBlock.begin(), validBlock.begin() + (long) validBlock.size() / 2) },
        { "declared length of zero", withText (parameters, 0) },
        { "declared length past the end", withText ("<PARAMETERS><PARAM id=\"dryLevel\" value=\"0.1\"", 4000000000u) },
        { "not XML", withText ("PARAMETERS dryLevel=0.1") },
        { "another root", withText ("<PARAMS><PARAM id=\"dryLevel\" value=\"0.1\"/></PARAMS>") },
        { "longer than any state", Bytes (3 << 20, 'x') },
    };

    for (const auto& [name, bytes] : damaged)
    {
        SCOPED_TRACE (name);
        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        setSettings (*calmwick);
        const auto before = calmwick->saveState();

        EXPECT_FALSE (calmwick->loadState (bytes)) << "answered as not restored";
        EXPECT_EQ (calmwick->saveState(), before);

        // A stream that reports an error loads nothing, even after a whole valid state.
        EXPECT_FALSE (calmwick->loadState (valid, 64, true));
        EXPECT_EQ (calmwick->saveState(), before);

        ASSERT_TRUE (calmwick->loadState (valid)) << "a whole state still loads";
        expectSettings (*calmwick, SavedSettings::all.front().settings);
    }
}

TEST (ClapState, LargeStatesLoadOrAreRefusedInTimeLinearInTheirSize)
{
    // A host loads a project and saves it again, both timed, the state read in pieces of 4 kB, or a
    // byte at a time up to the largest the plug-in lets through: the plug-in's block up to the
    // longest text its reader takes (64 kB) loads (dryLevel 0, and only that saved back); anything
    // longer leaves the plug-in as it was.
    constexpr std::size_t longestText = 64 * 1024;
    constexpr std::size_t largestThrough = (1 << 20) - 64;
    auto reference = instantiate();
    ASSERT_NE (reference, nullptr);
    ASSERT_TRUE (reference->loadState (NestedStates::stateBlock ("<PARAMETERS>" + LargeStates::dryLevelAtZero + "</PARAMETERS>")));
    const auto loaded = reference->saveState();

    struct Crafted
    {
        std::string shape;
        LargeStates::Shape documentShape;
        std::vector<std::size_t> sizes;
        std::uint64_t readSize;
    };

    std::vector<Crafted> crafted;

    for (const auto shape : LargeStates::allShapes)
        crafted.push_back ({ LargeStates::nameOf (shape), shape, { 15'000, 30'000, 60'000, 256'000, 512'000, largestThrough }, 4096 });

    crafted.push_back ({ "long attribute, a byte a read", LargeStates::Shape::longAttribute, { 256'000, 512'000, largestThrough }, 1 });

    for (const auto& c : crafted)
    {
        SCOPED_TRACE (c.shape);
        std::vector<LinearTime::Row> rows;

        for (const auto bytes : c.sizes)
        {
            SCOPED_TRACE (bytes);
            const auto state = NestedStates::stateBlock (LargeStates::document (c.documentShape, bytes - 200));
            auto calmwick = instantiate();
            ASSERT_NE (calmwick, nullptr);
            const auto before = calmwick->saveState();
            Bytes saved;

            const auto loadAndSave = [&]
            {
                calmwick->loadState (state, c.readSize);
                saved = calmwick->saveState();
            };

            rows.push_back ({ state.size(), LinearTime::secondsPerCall (loadAndSave) });
            EXPECT_EQ (saved, bytes <= longestText ? loaded : before);
        }

        LinearTime::expectLinear (rows);
    }
}

// CLAP's load answers true only for a state it restored.
TEST (ClapState, StatesThePluginRefusesAreAnsweredAsRefused)
{
    for (const auto& [name, block] : RefusedStates::all())
    {
        SCOPED_TRACE (name);
        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        setSettings (*calmwick);
        const auto before = calmwick->saveState();

        EXPECT_FALSE (calmwick->loadState (block));
        EXPECT_EQ (calmwick->saveState(), before);
    }
}
