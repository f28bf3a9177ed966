/*
 * Checks the plug-in's parameter extension from the host's side: the listing, the conversion of
 * values to text and back, and changes sent by flush. Each test makes its own instance at 48 kHz,
 * so nothing set in one test reaches another. Expected positions are worked out here from plain
 * seconds and gains instead of being asked of the plug-in, so a changed range or skew shows up as
 * a failure. textOf and valueOf wrap the two conversions and turn names into IDs through idOf.
 */
#include "ClapCalmwick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

// The nine parameters as a CLAP host lists, shows and sets them. Switches and choices are stepped
// and in their own units; the four continuous ones are on 0..1, the skewed position the editor's
// knobs and the VST3 build use, so the host's control travels alike.
namespace
{
// A failed create is recorded here but does not stop the test, because EXPECT lets the helper go
// on and return null. Callers therefore assert on the pointer before they use it.
std::unique_ptr<ClapCalmwick> instantiate()
{
    std::string error;
    auto calmwick = ClapCalmwick::create (48000.0, 512, error);
    EXPECT_NE (calmwick, nullptr) << error;
    return calmwick;
}

// A real value's place on a skewed range: ((value - start) / (end - start)) ^ skew.
double positionOf (double value, double start, double end, double skew) { return std::pow ((value - start) / (end - start), skew); }
// 0.025 s gives (0.024 / 1.999) ^ 0.35, about 0.213. Seconds must not lie below the range's start:
// a negative base with a fractional exponent makes pow return NaN.
double attackAt (double seconds) { return positionOf (seconds, 0.001, 2.0, 0.35); }
double releaseAt (double seconds) { return positionOf (seconds, 0.005, 5.0, 0.35); }
// Levels are linear from 0 to a gain of 1.25, so unity gain sits at 0.8 and a gain of 0.5 at 0.4.
double levelAt (double gain) { return gain / 1.25; }

std::string textOf (ClapCalmwick& calmwick, const std::string& id, double value)
{
    char text[CLAP_NAME_SIZE] {};
    const auto* params = calmwick.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    EXPECT_TRUE (params->value_to_text (&calmwick.plugin(), ClapCalmwick::idOf (id), value, text, sizeof (text)));
    return text;
}

double valueOf (ClapCalmwick& calmwick, const std::string& id, const std::string& text)
{
    // Starts as NaN so that a conversion which writes nothing cannot pass: EXPECT_NEAR fails on
    // NaN whatever value is expected.
    double value = std::numeric_limits<double>::quiet_NaN();
    const auto* params = calmwick.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    EXPECT_TRUE (params->text_to_value (&calmwick.plugin(), ClapCalmwick::idOf (id), text.c_str(), &value));
    return value;
}
} // namespace

TEST (ClapParameters, ListsTheNineWithStableIdsRangesAndDefaults)
{
    struct Expected
    {
        const char* id;
        const char* name;
        bool stepped;
        double min, max, defaultValue;
    };

    const Expected expected[] {
        { "hold", "Hold", true, 0.0, 1.0, 0.0 },
        { "mode", "Mode", true, 0.0, 1.0, 0.0 },
        { "effectLevel", "Effect Level", false, 0.0, 1.0, levelAt (1.0) },
        { "dryLevel", "Dry Level", false, 0.0, 1.0, levelAt (1.0) },
        { "attack", "Attack", false, 0.0, 1.0, attackAt (0.025) },
        { "release", "Release", false, 0.0, 1.0, releaseAt (0.35) },
        { "holdMidiCc", "Hold MIDI CC", true, -1.0, 119.0, 64.0 },
        { "holdMidiChannel", "Hold MIDI Channel", true, 0.0, 16.0, 0.0 },
        { "directMidiEnabled", "Direct MIDI", true, 0.0, 1.0, 1.0 },
    };

    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto* params = calmwick->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    // Asserted before the loop, which then walks the table by index; the order of the rows is thus
    // part of what is checked.
    ASSERT_EQ (params->count (&calmwick->plugin()), std::size (expected));

    for (std::uint32_t index = 0; index < std::size (expected); ++index)
    {
        const auto& parameter = expected[index];
        SCOPED_TRACE (parameter.id);

        clap_param_info_t info {};
        ASSERT_TRUE (params->get_info (&calmwick->plugin(), index, &info));
        EXPECT_EQ (info.id, ClapCalmwick::idOf (parameter.id)) << "the VST3 build's ID, which projects keep";
        EXPECT_STREQ (info.name, parameter.name);
        EXPECT_STREQ (info.module, "");
        // The flags are compared as a whole, so a parameter that gains any further flag fails as
        // well as one that loses a flag.
        EXPECT_EQ (info.flags, CLAP_PARAM_IS_AUTOMATABLE | (parameter.stepped ? (clap_param_info_flags) CLAP_PARAM_IS_STEPPED : 0u));
        EXPECT_EQ (info.min_value, parameter.min);
        EXPECT_EQ (info.max_value, parameter.max);
        EXPECT_NEAR (info.default_value, parameter.defaultValue, 1.0e-4);
        // Both numbers come from the plug-in, so they must match exactly, while the default above
        // is compared with one computed here and needs a tolerance.
        EXPECT_EQ (calmwick->value (parameter.id), info.default_value) << "a fresh instance sits at the defaults";
    }

    clap_param_info_t info {};
    // The table's size, 9, is the first index past the end and must be refused.
    EXPECT_FALSE (params->get_info (&calmwick->plugin(), std::size (expected), &info));
    double value = 0.0;
    EXPECT_FALSE (params->get_value (&calmwick->plugin(), ClapCalmwick::idOf ("bypass"), &value));
}

TEST (ClapParameters, ShowValuesAsTheOtherFormatsDo)
{
    // Values are what the host sends, not real units: levelAt (1.25) is position 1.0 and reads
    // 125.0%. The times cover both notations, 25 ms below a second and 1.50 s above it.
    const std::tuple<const char*, double, const char*> cases[] {
        { "hold", 1.0, "On" },
        { "hold", 0.0, "Off" },
        { "mode", 1.0, "Latch" },
        { "effectLevel", levelAt (1.25), "125.0%" },
        { "effectLevel", levelAt (1.0), "100.0%" },
        { "dryLevel", levelAt (0.5), "50.0%" },
        { "dryLevel", 0.0, "0.0%" },
        { "attack", attackAt (0.025), "25 ms" },
        { "attack", attackAt (1.5), "1.50 s" },
        { "release", releaseAt (0.35), "350 ms" },
        { "release", 1.0, "5.00 s" },
        { "holdMidiCc", -1.0, "Off" },
        { "holdMidiCc", 64.0, "64" },
        { "holdMidiChannel", 0.0, "All" },
        { "holdMidiChannel", 16.0, "16" },
        { "directMidiEnabled", 1.0, "On" },
    };

    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);

    for (const auto& [id, value, text] : cases)
        EXPECT_EQ (textOf (*calmwick, id, value), text) << id << " at " << value;

    // A host's short buffer gets the start of the text, terminated.
    char shortText[4] {};
    const auto* params = calmwick->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    // Position 1.0 reads 125.0%, six characters; four bytes leave room for three of them and the
    // zero.
    ASSERT_TRUE (params->value_to_text (&calmwick->plugin(), ClapCalmwick::idOf ("effectLevel"), 1.0, shortText, sizeof (shortText)));
    EXPECT_STREQ (shortText, "125");
    EXPECT_FALSE (params->value_to_text (&calmwick->plugin(), ClapCalmwick::idOf ("attack"), std::nan (""), shortText, sizeof (shortText)));
}

TEST (ClapParameters, ReadTypedTextAsTheOtherFormatsDo)
{
    // Results are positions for continuous parameters and plain numbers for stepped ones. Numbers
    // beyond a range end at its limit, so 200 becomes controller 119, while a word that is no
    // number, such as pedal, reads as 0 and not as Off.
    const std::tuple<const char*, const char*, double> cases[] {
        { "dryLevel", "150%", 1.0 }, // limited to 125 %
        { "dryLevel", "50", levelAt (0.5) },
        { "effectLevel", "-20", 0.0 },
        { "attack", "7 s", 1.0 },
        { "attack", "25 ms", attackAt (0.025) },
        { "release", "3", 0.0 }, // 3 ms, below the range
        { "release", "3 s", releaseAt (3.0) },
        { "holdMidiCc", " off ", -1.0 },
        { "holdMidiCc", "200", 119.0 },
        { "holdMidiCc", "-5", -1.0 },
        { "holdMidiCc", "pedal", 0.0 },
        { "holdMidiChannel", "3", 3.0 },
        { "mode", "Latch", 1.0 },
        { "hold", "on", 1.0 },
    };

    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);

    for (const auto& [id, text, value] : cases)
        EXPECT_NEAR (valueOf (*calmwick, id, text), value, 1.0e-4) << id << " from '" << text << "'";
}

// Outside process, a host sends values through flush; stepped values land on their steps.
TEST (ClapParameters, FlushSetsValuesAndSendsNoneBack)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    // An inactive plug-in gets no process calls, which leaves flush as the way in for the queued
    // values.
    calmwick->deactivate();

    calmwick->queueValue (0, "mode", 1.0);
    // Stepped values go to the nearest step and then into range: 0.7 becomes 1, 20.4 becomes 20
    // and 99 becomes channel 16.
    calmwick->queueValue (0, "hold", 0.7);
    calmwick->queueValue (0, "holdMidiCc", 20.4);
    calmwick->queueValue (0, "holdMidiChannel", 99.0);
    calmwick->queueValue (0, "attack", attackAt (0.1));
    calmwick->queueValue (0, "release", std::nan (""));
    calmwick->flush();

    EXPECT_EQ (calmwick->value ("mode"), 1.0);
    EXPECT_EQ (calmwick->value ("hold"), 1.0);
    EXPECT_EQ (calmwick->value ("holdMidiCc"), 20.0);
    EXPECT_EQ (calmwick->value ("holdMidiChannel"), 16.0);
    // Compared as text, because a continuous value may come back slightly rounded from the
    // position sent, here about 0.349.
    EXPECT_EQ (textOf (*calmwick, "attack", calmwick->value ("attack")), "100 ms");
    EXPECT_EQ (textOf (*calmwick, "release", calmwick->value ("release")), "350 ms") << "a NaN is no value";
    EXPECT_TRUE (calmwick->takeOutputEvents().empty()) << "the host's own changes are not echoed";
    EXPECT_EQ (calmwick->flushRequests(), 0);
}
