/*
 * Checks that the editor's controls and the processor's parameters agree in both directions. The
 * tests find controls by name, act on them as a user would and read the parameter back, or set the
 * parameter and look at the control. Boxes, knobs and the Direct MIDI toggle state are checked
 * straight after a change. Where text depends on the learn state or on the MIDI assignment, the
 * tests call the editor's timer callback by hand before reading it.
 */
#include "EditorTestSupport.h"

#include <vector>

namespace
{
using EditorControls = EditorTest;

// Picks the first item whose text matches exactly. The synchronous notification runs the box's
// listeners before the call returns, so a test can read the parameter on its next line. When
// nothing matches, FAIL() records a failure and leaves only this helper; the calling test carries
// on.
void selectItem (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        if (box.getItemText (i) == text)
        {
            box.setSelectedItemIndex (i, juce::sendNotificationSync);
            return;
        }
    }

    FAIL() << "no item " << text;
}
} // namespace

TEST (EditorCreation, ProcessorCreatesTheCalmwickEditor)
{
    CalmwickAudioProcessor processor;
    EXPECT_TRUE (processor.hasEditor());
    // Declared after the processor, so the editor is destroyed first, while the processor it
    // refers to still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (dynamic_cast<CalmwickAudioProcessorEditor*> (editor.get()), nullptr);
}

TEST_F (EditorControls, NamesTextsAndTooltips)
{
    struct Row
    {
        const char* name;
        const char* tooltip;
    };

    const std::vector<Row> rows {
        { "Hold", "Momentary: press and hold to freeze; release to fade. Latch: each press toggles the held layer." },
        { "Mode", "Momentary follows the Hold press/release. Latch toggles once per press, including Hold automation." },
        { "Hold MIDI CC", "Hold CC: values 64 to 127 press; 0 to 63 release. Off disables MIDI Hold." },
        { "Hold MIDI Channel",
          "Listen to all MIDI channels or only the selected channel. Route your controller to this plugin in your host." },
        { "Direct MIDI", "Enable or disable direct MIDI Hold. Manual Hold and host automation remain available." },
        { "Learn", "Learn a CC and its channel. Learning enables Direct MIDI; press the pedal again after learning to control Hold." },
        { "Effect Level", "Held-layer level. Double-click to reset to 100%." },
        { "Dry Level", "Live input level. Double-click to reset to 100%." },
        { "Attack", "Fade-in time for a new held layer. Enter ms or seconds (e.g. 25 ms, 1.5 s)." },
        { "Release", "Fade-out time when Hold is released. Enter ms or seconds (e.g. 350 ms, 2 s)." },
    };

    for (const auto& row : rows)
    {
        // Buttons, combo boxes and sliders share this base class, so one loop can read the
        // tooltips of different kinds of control.
        auto& tooltipClient = child<juce::SettableTooltipClient> (row.name);
        EXPECT_EQ (tooltipClient.getTooltip(), juce::String (row.tooltip)) << row.name;
    }

    EXPECT_EQ (child<juce::Button> ("Hold").getButtonText(), "Hold");
    EXPECT_FALSE (child ("Hold").getWantsKeyboardFocus());

    // The whole face of a combo box shows its tooltip, the text label included.
    auto& modeBox = child<juce::ComboBox> ("Mode");
    for (auto* inner : modeBox.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (inner))
        {
            EXPECT_EQ (label->getTooltip(), modeBox.getTooltip());
        }
    }

    for (const auto* text : { "Effect Level", "Dry Level", "Attack", "Release" })
    {
        auto& label = caption (text);
        // The knob beside the caption already carries this text as its component name, so the
        // caption leaves its own name empty.
        EXPECT_TRUE (label.getName().isEmpty());
        EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (CalmwickLookAndFeel::secondaryText));
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 12.0f);
    }
}

TEST_F (EditorControls, ComboBoxItemLists)
{
    auto& mode = child<juce::ComboBox> ("Mode");
    ASSERT_EQ (mode.getNumItems(), 2);
    EXPECT_EQ (mode.getItemText (0), "Momentary");
    EXPECT_EQ (mode.getItemText (1), "Latch");
    // Item ids start at 1 because JUCE uses id 0 for "nothing selected"; the id is therefore
    // always the index plus one.
    EXPECT_EQ (mode.getItemId (1), 2);

    auto& cc = child<juce::ComboBox> ("Hold MIDI CC");
    // One "Off" entry plus controllers 0 to 119 makes 121. The list stops at 119 because MIDI
    // reserves controller numbers 120 to 127 for channel mode messages.
    ASSERT_EQ (cc.getNumItems(), 121);
    EXPECT_EQ (cc.getItemText (0), "Off");
    EXPECT_EQ (cc.getItemId (0), 1);
    for (int controller = 0; controller <= 119; ++controller)
    {
        // "Off" takes index 0 and moves each controller up by one: CC 64 sits at index 65 with id
        // 66.
        EXPECT_EQ (cc.getItemText (controller + 1), "CC " + juce::String (controller));
        EXPECT_EQ (cc.getItemId (controller + 1), controller + 2);
    }

    auto& channel = child<juce::ComboBox> ("Hold MIDI Channel");
    ASSERT_EQ (channel.getNumItems(), 17);
    EXPECT_EQ (channel.getItemText (0), "All channels");
    for (int n = 1; n <= 16; ++n)
    {
        // Here the index equals the channel number, since "All channels" fills index 0: channel 16
        // is at index 16 with id 17.
        EXPECT_EQ (channel.getItemText (n), "Channel " + juce::String (n));
        EXPECT_EQ (channel.getItemId (n), n + 1);
    }
}

TEST_F (EditorControls, ChoosingAnItemSetsItsParameter)
{
    struct Row
    {
        const char* box;
        const char* item;
        const char* parameter;
        float expected;
    };

    // The parameter holds the controller or channel number itself, not the item index: "CC 0"
    // gives 0 although it is the second item, and "Off" gives -1 so that it stays distinct from CC
    // 0. Each row picks something other than what its box shows at that moment, starting from CC
    // 64, all channels and Momentary, because choosing the current item again would change nothing
    // and prove nothing.
    const std::vector<Row> rows {
        { "Hold MIDI CC", "CC 0", "holdMidiCc", 0.0f },
        { "Hold MIDI CC", "Off", "holdMidiCc", -1.0f },
        { "Hold MIDI CC", "CC 119", "holdMidiCc", 119.0f },
        { "Hold MIDI CC", "CC 64", "holdMidiCc", 64.0f },
        { "Hold MIDI Channel", "Channel 16", "holdMidiChannel", 16.0f },
        { "Hold MIDI Channel", "Channel 1", "holdMidiChannel", 1.0f },
        { "Hold MIDI Channel", "All channels", "holdMidiChannel", 0.0f },
        { "Mode", "Latch", "mode", 1.0f },
        { "Mode", "Momentary", "mode", 0.0f },
    };

    for (const auto& row : rows)
    {
        selectItem (child<juce::ComboBox> (row.box), row.item);
        EXPECT_EQ (raw (row.parameter), row.expected) << row.box << " " << row.item;
    }
}

TEST_F (EditorControls, BoxesShowTheParameterValues)
{
    auto& cc = child<juce::ComboBox> ("Hold MIDI CC");
    auto& channel = child<juce::ComboBox> ("Hold MIDI Channel");
    EXPECT_EQ (cc.getText(), "CC 64");
    EXPECT_EQ (channel.getText(), "All channels");
    EXPECT_EQ (child<juce::ComboBox> ("Mode").getText(), "Momentary");

    // The same open editor must follow a parameter change made elsewhere, without a call to its
    // timer callback.
    setRaw ("holdMidiCc", -1.0f);
    setRaw ("holdMidiChannel", 16.0f);
    EXPECT_EQ (cc.getText(), "Off");
    EXPECT_EQ (channel.getText(), "Channel 16");

    // A fresh editor reads the current values back.
    setRaw ("holdMidiCc", 7.0f);
    openEditor();
    // The boxes are looked up again because the references above belong to the previous editor.
    // Channel 16 was set before the reopening and has to survive it.
    EXPECT_EQ (child<juce::ComboBox> ("Hold MIDI CC").getText(), "CC 7");
    EXPECT_EQ (child<juce::ComboBox> ("Hold MIDI Channel").getText(), "Channel 16");
}

TEST_F (EditorControls, KnobSettings)
{
    for (const auto* name : { "Effect Level", "Dry Level", "Attack", "Release" })
    {
        SCOPED_TRACE (name);
        auto& slider = child<juce::Slider> (name);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (slider.isTextBoxEditable());
        EXPECT_EQ (slider.getTextBoxWidth(), 100);
        EXPECT_EQ (slider.getTextBoxHeight(), 23);
        // The distance in pixels that a drag needs to cover the knob's full range.
        EXPECT_EQ (slider.getMouseDragSensitivity(), 160);
    }

    // Texts come from the parameters' own conversions.
    EXPECT_EQ (child<juce::Slider> ("Effect Level").getTextFromValue (1.0), "100.0%");
    // The slider's value is in seconds, so 0.025 is shown as 25 ms; the Release check below goes
    // the other way, from text to seconds.
    EXPECT_EQ (child<juce::Slider> ("Attack").getTextFromValue (0.025), "25 ms");
    EXPECT_NEAR (child<juce::Slider> ("Release").getValueFromText ("1.5 s"), 1.5, 1.0e-6);
}

TEST_F (EditorControls, DoubleClickAndAltClickReturnKnobsToTheirDefaults)
{
    struct Row
    {
        const char* knob;
        const char* parameter;
        float moved;
        float expected;
    };

    // Each moved value lies far from the default, so a reset that did nothing could not pass.
    const std::vector<Row> rows {
        { "Effect Level", "effectLevel", 0.3f, 1.0f },
        { "Dry Level", "dryLevel", 1.2f, 1.0f },
        { "Attack", "attack", 1.5f, 0.025f },
        { "Release", "release", 0.01f, 0.35f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.knob);
        auto& slider = child<juce::Slider> (row.knob);
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        EXPECT_NEAR (slider.getDoubleClickReturnValue(), row.expected, 1.0e-6);

        setRaw (row.parameter, row.moved);
        // Stops the test if the knob's parameter did not move, since the reset check after it
        // would then be meaningless.
        ASSERT_NEAR (raw (row.parameter), row.moved, 1.0e-4);
        slider.mouseDoubleClick (mouseEventOn (slider, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), centreOf (slider), 2));
        EXPECT_NEAR (raw (row.parameter), row.expected, 1.0e-6);

        // The double-click has already restored the default, so the value is moved away again to
        // give the alt-click something to undo.
        setRaw (row.parameter, row.moved);
        const juce::ModifierKeys altClick (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
        pressOn (slider, altClick);
        releaseOn (slider, altClick, centreOf (slider));
        EXPECT_NEAR (raw (row.parameter), row.expected, 1.0e-6);
    }
}

TEST_F (EditorControls, LearnButtonArmsAndCancelsLearn)
{
    auto& learn = child<juce::Button> ("Learn");
    EXPECT_EQ (learn.getButtonText(), "Learn");

    click (learn);
    EXPECT_EQ (processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnListening);
    // The click updates the text at once; no timer callback is needed when the button itself
    // changes the state.
    EXPECT_EQ (learn.getButtonText(), "Cancel Learn");

    click (learn);
    EXPECT_EQ (processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnIdle);
    EXPECT_EQ (learn.getButtonText(), "Learn");

    // A capture waiting for the processor's timer is cancelled too.
    processor.midiLearnState.store (3 * 128 + 1);
    // Storing to the atomic notifies nobody, so the editor learns of the new state only when its
    // timer callback reads it.
    editor->timerCallback();
    EXPECT_EQ (learn.getButtonText(), "Cancel Learn");
    click (learn);
    EXPECT_EQ (processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnIdle);
    EXPECT_EQ (learn.getButtonText(), "Learn");
}

TEST_F (EditorControls, LearnTextFollowsTheProcessorState)
{
    auto& learn = child<juce::Button> ("Learn");

    // Whether learn is listening, applying or holding a captured value such as 2 * 128 + 64 = 320,
    // the button offers to cancel. Only idle brings back "Learn".
    for (const int state : { CalmwickAudioProcessor::midiLearnListening, CalmwickAudioProcessor::midiLearnApplying, 2 * 128 + 64 })
    {
        processor.midiLearnState.store (state);
        editor->timerCallback();
        EXPECT_EQ (learn.getButtonText(), "Cancel Learn") << state;
    }

    processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnIdle);
    editor->timerCallback();
    EXPECT_EQ (learn.getButtonText(), "Learn");
}

TEST_F (EditorControls, DirectMidiTextShowsTheAssignment)
{
    struct Row
    {
        float direct;
        float controller;
        const char* text;
    };

    // The switch takes priority over the assignment: with direct MIDI off, a controller of -1
    // still reads "Off", not "Unassigned". Controller 0 counts as assigned, so the text must test
    // for a negative value rather than for zero.
    const std::vector<Row> rows {
        { 1.0f, 64.0f, "Direct MIDI: On" },  { 1.0f, 0.0f, "Direct MIDI: On" },   { 1.0f, -1.0f, "Direct MIDI: Unassigned" },
        { 0.0f, 64.0f, "Direct MIDI: Off" }, { 0.0f, -1.0f, "Direct MIDI: Off" },
    };

    auto& direct = child<juce::Button> ("Direct MIDI");
    EXPECT_EQ (direct.getButtonText(), "Direct MIDI: On");

    for (const auto& row : rows)
    {
        setRaw ("directMidiEnabled", row.direct);
        setRaw ("holdMidiCc", row.controller);
        // The text combines two parameters, so both are set before the refresh that is checked.
        editor->timerCallback();
        EXPECT_EQ (direct.getButtonText(), row.text) << row.direct << " " << row.controller;
    }
}

TEST_F (EditorControls, DirectMidiButtonAndParameterFollowEachOther)
{
    auto& direct = child<juce::Button> ("Direct MIDI");
    EXPECT_TRUE (direct.getToggleState());

    // Checks both directions: first the button writes the parameter, then the parameter moves the
    // button's toggle state.
    click (direct);
    EXPECT_EQ (raw ("directMidiEnabled"), 0.0f);
    EXPECT_FALSE (direct.getToggleState());

    setRaw ("directMidiEnabled", 1.0f);
    EXPECT_TRUE (direct.getToggleState());
}
