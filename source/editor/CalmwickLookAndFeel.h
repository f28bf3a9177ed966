/*
 * Declares the window's palette, its font helpers and the toolkit drawing hooks that use them. The
 * colours are compile-time constants that editor code can read without an instance, while the
 * fonts need a live object because it holds the typefaces. The toolkit calls the overrides
 * whenever a control that uses this object paints or lays out text. The object must therefore
 * outlive those controls.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Near-black with one violet accent, Inter throughout, and custom knobs, value boxes,
// combo boxes and text buttons. Everything else is the toolkit's dark scheme in these colours.
class CalmwickLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The palette, 32-bit ARGB. The editor's own drawing uses nothing else.
    static constexpr juce::uint32 windowBackground = 0xff06090d;
    // Also the lower end of the knob's gradient, so a change here alters fields, idle buttons and
    // knobs together.
    static constexpr juce::uint32 fieldBackground = 0xff070a0e;
    static constexpr juce::uint32 raisedBackground = 0xff0f1319;
    static constexpr juce::uint32 panelTop = 0xff171a20;
    static constexpr juce::uint32 knobTop = 0xff20242a;
    static constexpr juce::uint32 outline = 0xff2b313b;
    // The same grey as outline at about 65 percent opacity (0xa6 is 166 of 255), so the result
    // depends on what lies beneath.
    static constexpr juce::uint32 outlineSoft = 0xa62b313b;
    // The same grey again at about 45 percent. A change to outline has to be repeated in both
    // translucent variants.
    static constexpr juce::uint32 outlineFaint = 0x732b313b;
    static constexpr juce::uint32 primaryText = 0xffeef0f5;
    static constexpr juce::uint32 secondaryText = 0xff9a9ea7;
    static constexpr juce::uint32 idleIndicator = 0xff66696f;
    static constexpr juce::uint32 holdIdleOutline = 0xff4e535b;
    static constexpr juce::uint32 accent = 0xff8e53ff;
    // The accent at about 45 percent, so that selected text stays readable through the highlight.
    static constexpr juce::uint32 accentSelection = 0x738e53ff;
    static constexpr juce::uint32 accentDeep = 0xff5b35a4;
    // The fill of buttons that are held down or toggled on.
    static constexpr juce::uint32 accentPressed = 0xff58339f;
    static constexpr juce::uint32 titleText = 0xffa86cff;
    // The three halo colours are the accent at about 16, 6 and 2 percent opacity, falling from
    // engaged through hover to idle.
    static constexpr juce::uint32 holdHaloEngaged = 0x298e53ff;
    static constexpr juce::uint32 holdHaloHover = 0x0f8e53ff;
    static constexpr juce::uint32 holdHaloIdle = 0x058e53ff;

    CalmwickLookAndFeel();

    // Inter SemiBold when bold, else Inter Regular, at the given height.
    juce::Font font (float height, bool bold) const;
    // The only way to the medium weight, as font() chooses between the other two.
    juce::Font mediumFont (float height) const;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& fontToMatch) override;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g,
                         juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics& g,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    // Depends on where the box sits in the component tree, so the box must already be inside the
    // editor when its menu opens.
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    juce::Font getLabelFont (juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    // Reference-counted, so a font that still holds one keeps it alive by itself.
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr semiBoldTypeface;
    juce::Typeface::Ptr mediumTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalmwickLookAndFeel)
};
