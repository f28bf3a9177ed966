/*
 * Checks the fonts, colours and shapes that the editor's look and feel hands to JUCE. Some tests
 * build the look alone, render single components off screen and read pixels back; others take the
 * full editor from the fixture, because popup placement, in-place editing and keyboard focus
 * depend on a parent or a window. Edges and strokes are compared with a small tolerance, as
 * blending can shift a channel. Off-screen components are attached to a look they do not own and
 * are detached again before it goes away.
 */
#include "EditorTestSupport.h"

#include <vector>

namespace
{
using Look = CalmwickLookAndFeel;
using EditorLookAndFeelInWindow = EditorTest;

// Ignores the height, so 12 and 14 pixel fonts of one weight count as equal; tests that care about
// the height check it separately.
bool sameFace (const juce::Font& a, const juce::Font& b)
{
    return a.getTypefaceName() == b.getTypefaceName() && a.getTypefaceStyle() == b.getTypefaceStyle();
}

// A plain rotary knob without a text box, so the whole component is the knob's area.
juce::Image renderKnob (Look& look, int side, double proportion)
{
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&look);
    knob.setRange (0.0, 1.0);
    knob.setValue (proportion, juce::dontSendNotification);
    knob.setBounds (0, 0, side, side);
    // The knob is not opaque and has no parent, so pixels the look leaves undrawn come back with
    // alpha 0.
    auto image = knob.createComponentSnapshot (knob.getLocalBounds());
    knob.setLookAndFeel (nullptr);
    return image;
}
} // namespace

TEST (EditorLookAndFeel, FontsAreInter)
{
    Look look;
    EXPECT_EQ (look.font (12.0f, false).getTypefaceName(), "Inter");
    EXPECT_FLOAT_EQ (look.font (21.0f, true).getHeight(), 21.0f);
    // Regular, medium and bold-flagged fonts must be three different faces; these three checks
    // cover each pair.
    EXPECT_FALSE (sameFace (look.font (12.0f, false), look.font (12.0f, true)));
    EXPECT_FALSE (sameFace (look.mediumFont (12.0f), look.font (12.0f, false)));
    EXPECT_FALSE (sameFace (look.mediumFont (12.0f), look.font (12.0f, true)));

    juce::ComboBox box;
    juce::TextButton button;
    EXPECT_TRUE (sameFace (look.getComboBoxFont (box), look.font (14.0f, false)));
    EXPECT_FLOAT_EQ (look.getComboBoxFont (box).getHeight(), 14.0f);
    EXPECT_TRUE (sameFace (look.getPopupMenuFont(), look.font (14.0f, false)));
    // The second argument is the button height; at 80 the font still has to be 12 high.
    EXPECT_TRUE (sameFace (look.getTextButtonFont (button, 80), look.font (12.0f, true)));
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 80).getHeight(), 12.0f);
}

// "Bold" must be a whole word in the style name, in any case.
TEST (EditorLookAndFeel, BoldStylesMapToSemiBold)
{
    struct Row
    {
        const char* style;
        bool bold;
    };

    // "SemiBold" contains the letters but not the separate word, so it maps to the regular face,
    // while "Extra Bold" qualifies through its second word.
    const std::vector<Row> rows {
        { "Bold", true },      { "bold italic", true }, { "Extra Bold", true }, { "BOLD", true },
        { "SemiBold", false }, { "Medium", false },     { "Regular", false },   { "Italic", false },
    };

    Look look;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.style);
        // The requested family must not survive: only the height and the bold flag carry over to
        // the font the look returns.
        const juce::Font requested (juce::FontOptions ("Some Face", row.style, 17.0f));

        juce::Label label;
        label.setFont (requested);
        const auto labelFont = look.getLabelFont (label);
        EXPECT_TRUE (sameFace (labelFont, look.font (17.0f, row.bold)));
        EXPECT_FLOAT_EQ (labelFont.getHeight(), 17.0f);

        const auto typeface = look.getTypefaceForFont (requested);
        const auto expected = look.font (17.0f, row.bold).getTypefacePtr();
        // Compares pointers, not names: both routes must return the same typeface object, so a
        // look that loaded a fresh copy for each request would fail.
        EXPECT_EQ (typeface.get(), expected.get());
    }
}

TEST (EditorLookAndFeel, ColourTable)
{
    Look look;
    const std::vector<std::pair<int, juce::uint32>> rows {
        { juce::Label::textColourId, Look::primaryText },
        { juce::Slider::textBoxTextColourId, Look::primaryText },
        { juce::Slider::textBoxBackgroundColourId, Look::fieldBackground },
        { juce::Slider::textBoxOutlineColourId, Look::outline },
        { juce::Slider::textBoxHighlightColourId, Look::accentSelection },
        { juce::ComboBox::textColourId, Look::primaryText },
        { juce::ComboBox::backgroundColourId, Look::fieldBackground },
        { juce::ComboBox::outlineColourId, Look::outline },
        { juce::ComboBox::focusedOutlineColourId, Look::accent },
        { juce::PopupMenu::backgroundColourId, Look::raisedBackground },
        { juce::PopupMenu::textColourId, Look::primaryText },
        { juce::PopupMenu::highlightedBackgroundColourId, Look::accentDeep },
        { juce::TooltipWindow::backgroundColourId, Look::raisedBackground },
        { juce::TooltipWindow::textColourId, Look::primaryText },
        { juce::TooltipWindow::outlineColourId, Look::outline },
    };

    for (const auto& [id, argb] : rows)
        EXPECT_EQ (look.findColour (id), juce::Colour (argb)) << juce::String::toHexString (id);
}

// Inside the editor the menu is a child of the plug-in window; elsewhere it keeps the toolkit's desktop window.
TEST_F (EditorLookAndFeelInWindow, ComboBoxPopupOpensInsideTheEditor)
{
    auto& look = dynamic_cast<Look&> (editor->getLookAndFeel());
    auto& modeBox = child<juce::ComboBox> ("Mode");
    // Never given bounds, so its height is 0 and the expected row height of 32 cannot be taken
    // from it.
    juce::Label label;

    const auto inside = look.getOptionsForComboBoxPopupMenu (modeBox, label);
    EXPECT_EQ (inside.getParentComponent(), editor.get());
    EXPECT_EQ (inside.getStandardItemHeight(), 32);
    EXPECT_EQ (inside.getTargetComponent(), &modeBox);

    juce::ComboBox loose;
    const auto outside = look.getOptionsForComboBoxPopupMenu (loose, label);
    EXPECT_EQ (outside.getParentComponent(), nullptr);
    EXPECT_EQ (outside.getStandardItemHeight(), 32);
}

// The arcs' diameter is the knob area's smaller side less 12, kept within 8 to 80.
TEST (EditorLookAndFeel, KnobArcDiameterIsClamped)
{
    Look look;

    // Side 14 leaves 14 - 12 = 2, raised to 8; side 300 leaves 288, cut to 80.
    struct Row
    {
        int side;
        int arcTopRow; // the row just inside the top of the 3-pixel arc
    };

    // side 14: diameter 8, radius 4 around 7 -> arc from y 1.5 to 4.5.
    // side 300: diameter 80, radius 40 around 150 -> arc from y 108.5 to 111.5.
    for (const auto& row : std::vector<Row> { { 14, 2 }, { 300, 109 } })
    {
        SCOPED_TRACE (row.side);
        // The check for empty space looks two rows above arcTopRow because the arc's edge falls
        // halfway into the row between: at side 14 it starts at 1.5, so row 1 is half covered and
        // row 0 is clear.
        const auto centre = row.side / 2;
        const auto empty = renderKnob (look, row.side, 0.0);
        const auto full = renderKnob (look, row.side, 1.0);

        // The top of the circle is on the track; the value arc covers it only at full scale.
        EXPECT_LE (colourDistance (empty.getPixelAt (centre, row.arcTopRow), juce::Colour (Look::outline)), 4);
        EXPECT_LE (colourDistance (full.getPixelAt (centre, row.arcTopRow), juce::Colour (Look::accent)), 4);
        // colourDistance ignores alpha, so a faint stroke in the right colour would pass without
        // this.
        EXPECT_GT (full.getPixelAt (centre, row.arcTopRow).getAlpha(), 0xf0);

        // Nothing is drawn above the arc.
        EXPECT_EQ (full.getPixelAt (centre, row.arcTopRow - 2).getAlpha(), 0);
    }
}

TEST (EditorLookAndFeel, TextButtonFillAndOutline)
{
    struct Row
    {
        const char* name;
        bool toggled;
        juce::Button::ButtonState state;
        bool enabled;
        juce::uint32 fill;
        juce::uint32 outline;
    };

    // Toggling on changes the fill but not the outline, which turns to the accent only under the
    // mouse or while pressed. A disabled button under the mouse still takes the raised fill but
    // keeps the plain outline.
    const std::vector<Row> rows {
        { "idle", false, juce::Button::buttonNormal, true, Look::fieldBackground, Look::outline },
        { "hover", false, juce::Button::buttonOver, true, Look::raisedBackground, Look::accent },
        { "pressed", false, juce::Button::buttonDown, true, Look::accentPressed, Look::accent },
        { "toggled on", true, juce::Button::buttonNormal, true, Look::accentPressed, Look::outline },
        { "toggled on under the mouse", true, juce::Button::buttonOver, true, Look::accentPressed, Look::accent },
        { "disabled under the mouse", false, juce::Button::buttonOver, false, Look::raisedBackground, Look::outline },
    };

    Look look;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::TextButton button;
        button.setLookAndFeel (&look);
        button.setBounds (0, 0, 120, 36);
        button.setToggleState (row.toggled, juce::dontSendNotification);
        button.setEnabled (row.enabled);
        // Set last: disabling a button makes JUCE recompute its state, which would undo a forced
        // buttonOver.
        button.setState (row.state);

        const auto image = button.createComponentSnapshot (button.getLocalBounds());
        // The button has no text, so its centre shows the bare fill; the left edge at mid-height
        // shows the outline away from the corners.
        EXPECT_EQ (image.getPixelAt (60, 18), juce::Colour (row.fill));
        EXPECT_LE (colourDistance (image.getPixelAt (0, 18), juce::Colour (row.outline)), 2);

        button.setLookAndFeel (nullptr);
    }
}

// The real menu, opened from the box: it must land inside the editor with 32-pixel rows.
TEST_F (EditorLookAndFeelInWindow, ModeMenuIsDrawnInsideTheWindow)
{
    auto& modeBox = child<juce::ComboBox> ("Mode");
    // The menu is found as the child that was not there before the popup opened. No message loop
    // runs in between, so it has to be added during showPopup itself.
    juce::Array<juce::Component*> before;
    for (auto* c : editor->getChildren())
        before.add (c);

    modeBox.showPopup();

    juce::Component* menu = nullptr;
    for (auto* c : editor->getChildren())
        if (! before.contains (c))
            menu = c;

    ASSERT_NE (menu, nullptr);
    EXPECT_TRUE (editor->getLocalBounds().contains (menu->getBounds()));
    // Two rows make 64, and the upper limit leaves less than 16 for borders; three rows would need
    // 96.
    EXPECT_GE (menu->getHeight(), 2 * 32);
    EXPECT_LT (menu->getHeight(), 2 * 32 + 16);

    writeSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "760x480-mode-menu");

    juce::PopupMenu::dismissAllActiveMenus();
}

// Value boxes draw their own text, except while the in-place editor shows it.
TEST_F (EditorLookAndFeelInWindow, ValueBoxHidesItsTextWhileEdited)
{
    putOnScreen();
    auto& slider = child<juce::Slider> ("Effect Level");
    juce::Label* valueBox = nullptr;
    for (auto* c : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (c))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);

    auto& look = dynamic_cast<Look&> (editor->getLookAndFeel());
    // Calls the look directly on a cleared image, so the in-place text editor, a child of the
    // label, is not part of the count.
    const auto brightPixels = [&]
    {
        juce::Image image (juce::Image::ARGB, valueBox->getWidth(), valueBox->getHeight(), true);
        juce::Graphics g (image);
        look.drawLabel (g, *valueBox);
        return countPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getRed() > 0x80; });
    };

    EXPECT_GT (brightPixels(), 20);
    valueBox->showEditor();
    ASSERT_TRUE (valueBox->isBeingEdited());
    EXPECT_EQ (brightPixels(), 0);
    // Passing true discards the edited text, so the slider keeps its value.
    valueBox->hideEditor (true);
}

// The focus outline shows while the box or anything inside it has the keyboard focus.
TEST_F (EditorLookAndFeelInWindow, ComboBoxOutlineShowsKeyboardFocus)
{
    putOnScreen();

    auto& box = child<juce::ComboBox> ("Hold MIDI CC");
    auto& look = dynamic_cast<Look&> (editor->getLookAndFeel());
    const auto outlineAtLeftEdge = [&]
    {
        juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics g (image);
        look.drawComboBox (g, box.getWidth(), box.getHeight(), false, 0, 0, 0, 0, box);
        return image.getPixelAt (0, box.getHeight() / 2);
    };

    EXPECT_LE (colourDistance (outlineAtLeftEdge(), juce::Colour (Look::outline)), 2);
    box.grabKeyboardFocus();
    // Asserted, since the accent check means nothing if the box did not get the focus. Passing
    // true also accepts focus held by a child of the box.
    ASSERT_TRUE (box.hasKeyboardFocus (true));
    EXPECT_LE (colourDistance (outlineAtLeftEdge(), juce::Colour (Look::accent)), 2);
}
