/*
 * Checks what a host sees of the plug-in's parameters: their order, ranges and defaults, the texts
 * they show and the values that typed text turns into. Each test builds a fresh processor, so it
 * starts from the defaults, and compares it with expected values written out here. Two scales are
 * in play: JUCE stores positions from 0 to 1, while ranges and typed values are in real units such
 * as seconds, so the checks convert between the two.
 */
#include "plugin/CalmwickAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
juce::RangedAudioParameter& parameter (CalmwickAudioProcessor& processor, const char* id)
{
    auto* found = processor.parameters.getParameter (id);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and so does not
    // compile in a function that returns a reference. Callers must pass an id that exists.
    EXPECT_NE (found, nullptr) << id;
    return *found;
}

// The position from 0 to 1 that a skewed range gives a value, worked out independently of JUCE.
// For the attack default, (0.025 - 0.001) / 1.999 is about 0.012, and 0.012 to the power 0.35 is
// about 0.213. A skew below 1 gives short times more of the control's travel.
float skewedPosition (float value, float start, float end, float skew) { return std::pow ((value - start) / (end - start), skew); }

// One expected parameter. The range and the default are in real units, not in positions from 0 to
// 1.
struct Definition
{
    const char* id;
    const char* name;
    float minimum, maximum, interval, skew;
    float defaultValue;
    const char* defaultText;
};

// Ranges, defaults and texts as a host sees them, in declaration order.
const Definition definitions[] = {
    { "hold", "Hold", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "Off" },
    { "mode", "Mode", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "Momentary" },
    { "effectLevel", "Effect Level", 0.0f, 1.25f, 0.001f, 1.0f, 1.0f, "100.0%" },
    { "dryLevel", "Dry Level", 0.0f, 1.25f, 0.001f, 1.0f, 1.0f, "100.0%" },
    { "attack", "Attack", 0.001f, 2.0f, 0.001f, 0.35f, 0.025f, "25 ms" },
    { "release", "Release", 0.005f, 5.0f, 0.001f, 0.35f, 0.35f, "350 ms" },
    { "holdMidiCc", "Hold MIDI CC", -1.0f, 119.0f, 1.0f, 1.0f, 64.0f, "64" },
    { "holdMidiChannel", "Hold MIDI Channel", 0.0f, 16.0f, 1.0f, 1.0f, 0.0f, "All" },
    { "directMidiEnabled", "Direct MIDI", 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "On" },
};
} // namespace

TEST (Parameters, DefinitionsInHostOrder)
{
    CalmwickAudioProcessor processor;
    const auto& all = processor.getParameters();
    // Fatal on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ (all.size(), (int) std::size (definitions));

    for (int index = 0; index < all.size(); ++index)
    {
        const auto& expected = definitions[index];
        SCOPED_TRACE (expected.id);
        // The processor lists its parameters by their base class, which knows nothing of ranges or
        // real units.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[index]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->paramID, expected.id);
        EXPECT_EQ (ranged->getName (100), expected.name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.minimum);
        EXPECT_FLOAT_EQ (range.end, expected.maximum);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        EXPECT_FLOAT_EQ (range.skew, expected.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // getDefaultValue gives a position, so it is converted first: 0.8 of the effect level's
        // range up to 1.25 is 1.0. The raw value on the next line is in real units already and
        // also shows that a new processor starts at its defaults.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (expected.id)->load(), expected.defaultValue);
        EXPECT_EQ (ranged->getCurrentValueAsText(), expected.defaultText);
    }
}

TEST (Parameters, ChoiceLists)
{
    CalmwickAudioProcessor processor;
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, "mode"));
    auto* channel = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, "holdMidiChannel"));
    ASSERT_NE (mode, nullptr);
    ASSERT_NE (channel, nullptr);

    EXPECT_EQ (mode->choices, juce::StringArray ({ "Momentary", "Latch" }));

    ASSERT_EQ (channel->choices.size(), 17);
    // With "All" in front, the index of a choice is the MIDI channel number itself, 1 to 16, and 0
    // stands for every channel.
    EXPECT_EQ (channel->choices[0], "All");
    for (int index = 1; index <= 16; ++index)
        EXPECT_EQ (channel->choices[index], juce::String (index));

    // The range alone can't tell these types apart: hold and mode both run from 0 to 1 in steps of
    // 1, yet one is a switch and the other a choice.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&parameter (processor, "hold")), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&parameter (processor, "directMidiEnabled")), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (&parameter (processor, "holdMidiCc")), nullptr);
}

TEST (Parameters, NormalisedPositionsOfDefaults)
{
    CalmwickAudioProcessor processor;
    const struct
    {
        const char* id;
        // Positions on the linear ranges are plain fractions: a level of 1.0 in 0 to 1.25 sits at
        // 0.8, and controller 64 in -1 to 119 is 65 steps up out of 120.
        float position;
    } cases[] = {
        { "hold", 0.0f },
        { "mode", 0.0f },
        { "effectLevel", 0.8f },
        { "dryLevel", 0.8f },
        { "attack", skewedPosition (0.025f, 0.001f, 2.0f, 0.35f) },
        { "release", skewedPosition (0.35f, 0.005f, 5.0f, 0.35f) },
        { "holdMidiCc", 65.0f / 120.0f },
        { "holdMidiChannel", 0.0f },
        { "directMidiEnabled", 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (parameter (processor, c.id).getDefaultValue(), c.position, 1.0e-5f) << c.id;

    // The stated approximate figures of the skewed time ranges.
    EXPECT_NEAR (parameter (processor, "attack").getDefaultValue(), 0.213f, 0.001f);
    EXPECT_NEAR (parameter (processor, "release").getDefaultValue(), 0.392f, 0.001f);
    // Halfway along the control is far below half the time: 0.5 to the power 1 / 0.35 is about
    // 0.138, which gives 0.138 * 1.999 + 0.001, or about 0.277 s.
    EXPECT_NEAR (parameter (processor, "attack").convertFrom0to1 (0.5f), 0.277f, 0.001f);
    EXPECT_NEAR (parameter (processor, "release").convertFrom0to1 (0.5f), 0.694f, 0.001f);
}

// Times below one second read as whole milliseconds and from one second on as seconds with two
// decimals, so 0.999 and 1.0 sit on either side of the switch. Controller -1 reads as "Off", while
// 0 is a real controller number.
TEST (Parameters, ValueTexts)
{
    CalmwickAudioProcessor processor;
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] = {
        { "effectLevel", 1.0f, "100.0%" }, { "effectLevel", 0.5f, "50.0%" }, { "dryLevel", 1.25f, "125.0%" },
        { "dryLevel", 0.0f, "0.0%" },      { "attack", 0.025f, "25 ms" },    { "release", 0.35f, "350 ms" },
        { "attack", 0.999f, "999 ms" },    { "attack", 1.0f, "1.00 s" },     { "attack", 1.234f, "1.23 s" },
        { "release", 5.0f, "5.00 s" },     { "holdMidiCc", 64.0f, "64" },    { "holdMidiCc", 0.0f, "0" },
        { "holdMidiCc", -1.0f, "Off" },    { "mode", 1.0f, "Latch" },        { "holdMidiChannel", 16.0f, "16" },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 0), c.text) << c.id << " " << c.value;
        // The maximum-length argument hosts pass is ignored.
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 3), c.text) << c.id << " " << c.value;
    }
}

// A bare number counts as percent for levels and as milliseconds for times, unless an "s" follows
// in either case. The result is then clamped to the range: "3" for the release is 0.003 s and
// becomes 0.005. Text without a usable number counts as 0 before clamping, so "pedal" selects
// controller 0 and not "Off".
TEST (Parameters, ValuesFromTypedText)
{
    CalmwickAudioProcessor processor;
    const struct
    {
        const char* id;
        // A std::string, because some entries are put together from 400 zeros to get numbers too
        // large or too small for a double.
        std::string text;
        float value;
    } cases[] = {
        { "effectLevel", "50", 0.5f },
        { "effectLevel", "50%", 0.5f },
        { "effectLevel", "50.0 %", 0.5f },
        { "effectLevel", "150%", 1.25f },
        { "dryLevel", "0", 0.0f },
        { "dryLevel", "-20", 0.0f },
        { "dryLevel", "loud", 0.0f },
        { "dryLevel", "NaN", 0.0f }, // JUCE reads it as a number, but it is none
        { "attack", "25", 0.025f },
        { "attack", "25 ms", 0.025f },
        { "attack", "1.5 s", 1.5f },
        { "attack", "1.5S", 1.5f },
        { "attack", "2000", 2.0f },
        { "attack", "7 s", 2.0f },
        { "release", "3", 0.005f },
        { "release", "3 s", 3.0f },
        { "release", "3 MS", 0.005f },
        { "release", "  2 s  ", 2.0f },
        { "release", "nan s", 0.005f },
        { "release", "+2 s", 2.0f },
        { "release", "2502505025250E5505050605055 ms", 5.0f }, // an exponent no int holds
        { "release", "1e-99999999999 s", 0.005f },
        { "effectLevel", "-1e400", 0.0f },
        { "effectLevel", "1" + std::string (400, '0'), 1.25f },
        { "effectLevel", "0." + std::string (400, '0') + "1", 0.0f },
        { "holdMidiCc", "off", -1.0f },
        { "holdMidiCc", "OFF", -1.0f },
        { "holdMidiCc", " Off ", -1.0f },
        { "holdMidiCc", "200", 119.0f },
        { "holdMidiCc", "-5", -1.0f },
        { "holdMidiCc", "pedal", 0.0f },
        { "holdMidiCc", "  7", 7.0f },
        { "holdMidiCc", "99999999999999999999", 119.0f },
        { "mode", "Latch", 1.0f },
        { "holdMidiChannel", "16", 16.0f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // The value travels through a position from 0 to 1 and back, with a power function on the
        // skewed ranges, so a tiny rounding error is allowed.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.text)), c.value, 1.0e-6f) << c.id << " '" << c.text << "'";
    }
}
