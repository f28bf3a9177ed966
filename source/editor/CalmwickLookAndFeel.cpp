/*
 * Draws the editor's controls from a fixed palette and one embedded font family. The constructor
 * builds the typefaces and fills the toolkit's colour table, so stock drawing picks up the same
 * colours; the draw methods here read the palette constants directly instead. Text reaches its
 * typeface through font() or mediumFont(), or through getTypefaceForFont for fonts the toolkit
 * resolves itself. No method changes any member after construction, so the order in which controls
 * paint does not matter.
 */
#include "editor/CalmwickLookAndFeel.h"

#include "editor/CalmwickAudioProcessorEditor.h"

#include <CalmwickAssets.h>

// The font data is compiled into the binary, so text looks the same on machines without the family
// installed. Each typeface is built once here and shared by the fonts made later.
CalmwickLookAndFeel::CalmwickLookAndFeel() :
    regularTypeface (juce::Typeface::createSystemTypefaceFor (CalmwickAssets::InterRegular_ttf, CalmwickAssets::InterRegular_ttfSize)),
    semiBoldTypeface (juce::Typeface::createSystemTypefaceFor (CalmwickAssets::InterSemiBold_ttf, CalmwickAssets::InterSemiBold_ttfSize)),
    mediumTypeface (juce::Typeface::createSystemTypefaceFor (CalmwickAssets::InterMedium_ttf, CalmwickAssets::InterMedium_ttfSize))
{
    // These entries reach only drawing that looks colours up by id, such as labels, text editors,
    // tooltips and popup menus. A control drawn below with palette constants does not react to a
    // changed entry.
    setColour (juce::Label::textColourId, juce::Colour (primaryText));
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (primaryText));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (fieldBackground));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (outline));
    setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (accentSelection));
    setColour (juce::ComboBox::textColourId, juce::Colour (primaryText));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (fieldBackground));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (outline));
    setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (accent));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (raisedBackground));
    setColour (juce::PopupMenu::textColourId, juce::Colour (primaryText));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (accentDeep));
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (raisedBackground));
    setColour (juce::TooltipWindow::textColourId, juce::Colour (primaryText));
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (outline));
}

juce::Font CalmwickLookAndFeel::font (float height, bool bold) const
{
    // Naming the typeface object selects the weight. Setting a bold style flag on a font made here
    // is not how the second weight is reached.
    return juce::Font (juce::FontOptions (bold ? semiBoldTypeface : regularTypeface).withHeight (height));
}

juce::Font CalmwickLookAndFeel::mediumFont (float height) const
{
    return juce::Font (juce::FontOptions (mediumTypeface).withHeight (height));
}

// Font::isBold matches "Bold" as a whole word in any case: "Bold Italic" and "Extra Bold" count, "SemiBold" does not.
juce::Typeface::Ptr CalmwickLookAndFeel::getTypefaceForFont (const juce::Font& fontToMatch)
{
    // Medium is never chosen here, since a plain bold test has two outcomes. Code that wants it
    // has to call mediumFont.
    return fontToMatch.isBold() ? semiBoldTypeface : regularTypeface;
}

void CalmwickLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                                juce::Button& button,
                                                const juce::Colour&,
                                                bool shouldDrawButtonAsHighlighted,
                                                bool shouldDrawButtonAsDown)
{
    // Moving the edge in by half a pixel puts the one-pixel outline on pixel centres and keeps it
    // inside the bounds: a width of 80 draws from 0.5 to 79.5.
    const auto r = button.getLocalBounds().toFloat().reduced (0.5f);

    auto fill = juce::Colour (fieldBackground);

    // Pressed and toggled-on share one fill and win over hover, so a button that is on does not
    // change its fill when the mouse passes over it. The colour passed in by the toolkit is
    // ignored.
    if (shouldDrawButtonAsDown || button.getToggleState())
        fill = juce::Colour (accentPressed);
    else if (shouldDrawButtonAsHighlighted)
        fill = juce::Colour (raisedBackground);

    g.setColour (fill);
    g.fillRoundedRectangle (r, 5.0f);

    // Hover brightens the outline only on an enabled button; a disabled one keeps the neutral
    // edge.
    g.setColour (juce::Colour (shouldDrawButtonAsHighlighted && button.isEnabled() ? accent : outline));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
}

juce::Font CalmwickLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return font (12.0f, true); }

void CalmwickLookAndFeel::drawButtonText (juce::Graphics& g,
                                          juce::TextButton& button,
                                          bool shouldDrawButtonAsHighlighted,
                                          bool shouldDrawButtonAsDown)
{
    // The V2 drawing asks getTextButtonFont for its font, so the size and weight set above apply
    // here.
    juce::LookAndFeel_V2::drawButtonText (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

// Same size and weight as getComboBoxFont, so an item reads alike in the open menu and in the
// closed box.
juce::Font CalmwickLookAndFeel::getPopupMenuFont() { return font (14.0f, false); }

void CalmwickLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto r = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (0.5f);

    g.setColour (juce::Colour (fieldBackground));
    g.fillRoundedRectangle (r, 5.0f);

    // Passing true also counts focus held by a child of the box, such as its text label.
    g.setColour (juce::Colour (box.hasKeyboardFocus (true) ? accent : outline));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // The arrow is centred 18 pixels from the right edge and is 8 wide and 4 high. In a box of 100
    // by 32 it runs from (78, 14) down to (82, 18) and up to (86, 14). The button rectangle
    // supplied by the toolkit is not used.
    const auto ax = (float) width - 18.0f;
    const auto cy = (float) height * 0.5f;

    juce::Path chevron;
    chevron.startNewSubPath (ax - 4.0f, cy - 2.0f);
    chevron.lineTo (ax, cy + 2.0f);
    chevron.lineTo (ax + 4.0f, cy - 2.0f);

    g.setColour (juce::Colour (secondaryText));
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font CalmwickLookAndFeel::getComboBoxFont (juce::ComboBox&) { return font (14.0f, false); }

// Inside the plug-in window the menu opens as a child of the editor: hosts handle separate
// desktop windows from a plug-in poorly.
juce::PopupMenu::Options CalmwickLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // A box outside the editor finds no such parent, and the null result leaves the menu as a
    // desktop window. The search by class is why this source needs the editor's header. Keep the
    // base call first: it supplies the remaining options, and each with call returns a changed
    // copy.
    return juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu (box, label)
        .withParentComponent (box.findParentComponentOfClass<CalmwickAudioProcessorEditor>())
        .withStandardItemHeight (32);
}

void CalmwickLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A label directly inside a slider is its value box and gets the custom frame. Other labels
    // keep the stock drawing, which takes its font from getLabelFont.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) == nullptr)
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    const auto r = label.getLocalBounds().toFloat().reduced (0.5f);

    g.setColour (juce::Colour (fieldBackground));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (juce::Colour (outline));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    // During editing a text editor lies over the label and shows the text itself; drawing the old
    // value too would show both at once.
    if (label.isBeingEdited())
        return;

    g.setColour (juce::Colour (primaryText));
    g.setFont (font (15.0f, true));
    g.drawText (label.getText(), r.reduced (4.0f, 0.0f), juce::Justification::centred, true);
}

juce::Font CalmwickLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only height and weight survive: the label's own family, italics and spacing are replaced.
    // The weight follows the same word match as getTypefaceForFont, so a style named "SemiBold"
    // comes back as Regular.
    const auto& current = label.getFont();
    return font (current.getHeight(), current.isBold());
}

void CalmwickLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                            int x,
                                            int y,
                                            int width,
                                            int height,
                                            float sliderPosProportional,
                                            float rotaryStartAngle,
                                            float rotaryEndAngle,
                                            juce::Slider&)
{
    // The 12 pixels taken off leave room around the arc for its stroke and round ends. An area of
    // 70 by 90 gives a diameter of 58; tiny areas stop at 8 and large ones at 80.
    const auto diameter = juce::jlimit (8.0f, 80.0f, (float) juce::jmin (width, height) - 12.0f);
    const auto radius = diameter * 0.5f;
    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;
    // The position runs from 0 to 1, so 0 gives an empty value arc and 1 covers the whole track.
    // The value arc is stroked after the track to lie on top of it.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path track;
    track.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, angle, true);

    const juce::PathStrokeType arcStroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (juce::Colour (outline));
    g.strokePath (track, arcStroke);
    g.setColour (juce::Colour (accent));
    g.strokePath (valueArc, arcStroke);

    // Knob areas of 22 pixels or less leave no room for a body inside the arcs.
    const auto bodyDiameter = diameter - 10.0f;

    if (bodyDiameter > 0.0f)
    {
        const auto body = juce::Rectangle<float> (bodyDiameter, bodyDiameter).withCentre ({ cx, cy });
        g.setGradientFill (
            juce::ColourGradient (juce::Colour (knobTop), body.getTopLeft(), juce::Colour (fieldBackground), body.getBottomRight(), false));
        g.fillEllipse (body);
        g.setColour (juce::Colour (outline));
        g.drawEllipse (body, 1.0f);
    }

    // Angles run clockwise from twelve o'clock, as in addCentredArc, hence sine for x and minus
    // cosine for y: angle 0 points straight up and a quarter turn points right.
    const auto pointAt = [cx, cy, angle] (float distance)
    { return juce::Point<float> (cx + distance * std::sin (angle), cy - distance * std::cos (angle)); };
    // The pointer stays within the body: at the largest radius of 40 it runs from 13.6 to 24.8,
    // while the body reaches 35.
    const auto inner = pointAt (0.34f * radius);
    const auto outer = pointAt (0.62f * radius);

    g.setColour (juce::Colour (accent));
    g.drawLine ({ inner, outer }, 2.5f);

    g.setColour (juce::Colour (primaryText));
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (outer));
}
