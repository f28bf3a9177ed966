/*
 * Renders the whole editor, or just its hold button, to images and checks chosen pixels and pixel
 * counts against the look's colours. Each picture is taken only after the processor's hold flag is
 * stored and the editor's timer callback is run by hand, so no message loop is needed. Expected
 * panel colours are computed from the gradient, with the soft outline laid over it at the edge.
 * Two of the tests also write their pictures out for viewing.
 */
#include "EditorTestSupport.h"

#include <functional>
#include <vector>

namespace
{
using Look = CalmwickLookAndFeel;

// The panel gradient runs from its top-left to its bottom-right corner; a pixel takes the colour at its centre's projection.
juce::Colour panelFillAt (juce::Rectangle<int> panel, int x, int y)
{
    // Projects the pixel's centre on the diagonal, as a share t of its length. Halfway down the
    // left edge of the 285 x 290 hold panel, at x 24 and y 227, the offset is (0.5, 145.5) and t =
    // 42337.5 / 165325, about 0.256, so roughly a quarter of the way from panelTop to
    // raisedBackground.
    const auto dx = (float) panel.getWidth();
    const auto dy = (float) panel.getHeight();
    const auto px = (float) x + 0.5f - (float) panel.getX();
    const auto py = (float) y + 0.5f - (float) panel.getY();
    const auto t = (px * dx + py * dy) / (dx * dx + dy * dy);
    return juce::Colour (Look::panelTop).interpolatedWith (juce::Colour (Look::raisedBackground), t);
}

// Exact comparison with no tolerance. Only the size of the first image is walked, so both must be
// equally large.
bool imagesDiffer (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;

    return false;
}

class EditorPainting : public EditorTest
{
protected:
    // The flag is stored before the timer callback, so that the callback sees the new value; in
    // the other order it would run on the old one.
    juce::Image render (int width, int height, bool engaged)
    {
        editor->setSize (width, height);
        processor.holdEngaged.store (engaged);
        editor->timerCallback();
        return editor->createComponentSnapshot (editor->getLocalBounds());
    }
};
} // namespace

TEST_F (EditorPainting, WindowAtEverySizeAndHoldState)
{
    struct Size
    {
        int width;
        int height;
        bool hint;
    };

    // The hint needs 21 free pixels under the button: not at the opening size, but at the largest.
    const std::vector<Size> sizes { { 760, 480, false }, { 570, 420, false }, { 1000, 640, true } };
    auto& holdButton = child ("Hold");
    auto& modeBox = child ("Mode");

    for (const auto& size : sizes)
    {
        for (const bool engaged : { false, true })
        {
            const auto name = juce::String (size.width) + "x" + juce::String (size.height) + (engaged ? "-holding" : "-ready");
            SCOPED_TRACE (name);
            const auto image = render (size.width, size.height, engaged);
            writeSnapshot (image, name);

            const auto hold = editor->getHoldPanelArea();

            // Background and frame.
            EXPECT_EQ (image.getPixelAt (size.width / 2, 4), juce::Colour (Look::windowBackground));
            EXPECT_LE (colourDistance (image.getPixelAt (0, size.height / 2),
                                       juce::Colour (Look::windowBackground).overlaidWith (juce::Colour (Look::outlineSoft))),
                       2);

            // Status dot.
            const auto dot = image.getPixelAt (hold.getX() + 23, hold.getY() + 25);
            EXPECT_LE (colourDistance (dot, juce::Colour (engaged ? Look::accent : Look::idleIndicator)), 2);

            // Status word: bright when holding, secondary grey otherwise.
            const juce::Rectangle<int> word (hold.getX() + 36, hold.getY() + 15, modeBox.getX() - hold.getX() - 42, 22);
            // countPixels serves here only to visit the pixels: the lambda records the maximum and
            // returns false, and the count is dropped. At 760 x 480 the word area runs from x 60
            // to 179, six pixels short of the Mode box at 185.
            const auto brightestRed = [&]
            {
                int brightest = 0;
                countPixels (image,
                             word,
                             [&] (juce::Colour c)
                             {
                                 brightest = juce::jmax (brightest, (int) c.getRed());
                                 return false;
                             });
                return brightest;
            }();
            if (engaged)
            {
                EXPECT_GT (brightestRed, 0xa8);
            }
            else
            {
                // The two accepted ranges leave a gap between 0x9c and 0xa8, so no brightness can
                // pass for both states. The lower limit makes sure a word is there at all.
                EXPECT_TRUE (brightestRed > 0x60 && brightestRed <= 0x9c) << brightestRed;
            }

            // Hold button rim, top centre.
            const auto rim = image.getPixelAt (holdButton.getX() + holdButton.getWidth() / 2, holdButton.getY() + 9);
            EXPECT_LE (colourDistance (rim, juce::Colour (engaged ? Look::accent : Look::holdIdleOutline)), 4);

            // Each panel: window background outside, the soft outline on its edge, the gradient inside.
            for (const auto& panel : { hold, editor->getKnobPanelArea(), editor->getMidiPanelArea() })
            {
                // Mid-height keeps the samples clear of the corners, and three pixels in is still
                // left of the controls inside each panel.
                const auto y = panel.getCentreY();
                EXPECT_EQ (image.getPixelAt (panel.getX() - 2, y), juce::Colour (Look::windowBackground));
                const auto edge = panelFillAt (panel, panel.getX(), y).overlaidWith (juce::Colour (Look::outlineSoft));
                EXPECT_LE (colourDistance (image.getPixelAt (panel.getX(), y), edge), 3);
                EXPECT_LE (colourDistance (image.getPixelAt (panel.getX() + 3, y), panelFillAt (panel, panel.getX() + 3, y)), 3);
            }

            // The icon, subdued to about 65 %: present, but nothing in it at full brightness.
            const auto iconSquare =
                editor->isCompactLayout() ? juce::Rectangle<int> (12, 12, 40, 40) : juce::Rectangle<int> (24, 18, 40, 40);
            const auto brightestIconChannel = [&]
            {
                int brightest = 0;
                countPixels (image,
                             iconSquare,
                             [&] (juce::Colour c)
                             {
                                 brightest = juce::jmax (brightest, (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue());
                                 return false;
                             });
                return brightest;
            }();
            EXPECT_GT (brightestIconChannel, 0x50);
            // The shares 0xa6 and 0x59 add up to 255, about 65 % and 35 %. A full channel gives
            // 166, and 89 * 13 / 255 adds about 4.5 from beneath, so the sum rounds to 171 and the
            // limit is 172.
            EXPECT_LE (brightestIconChannel, juce::roundToInt (0xa6 + 0x59 * 0x0d / 255.0f) + 1);
            EXPECT_EQ (image.getPixelAt (iconSquare.getX() - 1, iconSquare.getCentreY()), juce::Colour (Look::windowBackground));

            // Title in violet beside the icon.
            const auto titleBox =
                editor->isCompactLayout() ? juce::Rectangle<int> (64, 16, 280, 32) : juce::Rectangle<int> (76, 22, 280, 32);
            const auto violet = [] (juce::Colour c) { return colourDistance (c, juce::Colour (Look::titleText)) < 24; };
            EXPECT_GT (countPixels (image, titleBox, violet), 20);
            // Covers the strip left of the title, icon included, so a title drawn too far left is
            // caught.
            EXPECT_EQ (countPixels (image, { 0, 0, titleBox.getX(), 80 }, violet), 0);

            // Hint line under the button.
            const juce::Rectangle<int> hintBox (hold.getX(), holdButton.getBottom() + 1, hold.getWidth(), 20);
            // The area begins one row below the button. At 760 x 480 it spans rows 367 to 386,
            // past the panel's bottom at 372 but short of the MIDI panel at 388, so without a hint
            // no bright pixel may turn up there.
            const auto hintPixels = countPixels (image, hintBox, [] (juce::Colour c) { return c.getRed() > 0x50; });
            if (size.hint)
            {
                EXPECT_GT (hintPixels, 20);
            }
            else
            {
                EXPECT_EQ (hintPixels, 0);
            }
        }
    }
}

// The hint names what the next gesture does; the hold state and mode decide which one.
TEST_F (EditorPainting, HintTextDependsOnHoldStateAndMode)
{
    const juce::Rectangle<int> hintBox (24, 506, 381, 20);
    // The mode is set before render, so the timer callback inside it runs with both mode and flag
    // in place. At 1000 x 640 the button ends at 148 + 357 = 505, which is why the strip starts at
    // 506.
    const auto hintImage = [&] (bool engaged, float mode)
    {
        setRaw ("mode", mode);
        return render (1000, 640, engaged).getClippedImage (hintBox);
    };
    const auto captureMomentary = hintImage (false, 0.0f);
    const auto captureLatch = hintImage (false, 1.0f);
    const auto fadeMomentary = hintImage (true, 0.0f);
    const auto releaseLatch = hintImage (true, 1.0f);

    // Capturing reads the same in both modes, and the match must be exact, so nothing else in the
    // strip may depend on the mode or change between renders.
    EXPECT_FALSE (imagesDiffer (captureMomentary, captureLatch));
    EXPECT_TRUE (imagesDiffer (captureMomentary, fadeMomentary));
    EXPECT_TRUE (imagesDiffer (fadeMomentary, releaseLatch));
}

// The hold button alone, over nothing, so the halo's own alpha can be read.
TEST_F (EditorPainting, HoldButtonLooks)
{
    auto& button = child<CalmwickAudioProcessorEditor::MomentaryHoldButton> ("Hold");
    const auto topCentreX = button.getWidth() / 2;

    struct Appearance
    {
        const char* name;
        bool engaged;
        juce::Button::ButtonState state;
        juce::uint32 halo;
        juce::uint32 rim;
        bool thickRim;
    };

    // Engaged wins over the mouse: halo and rim stay the same under it. Hover and pressed share a
    // halo, and only the pressed state widens the rim.
    const std::vector<Appearance> appearances {
        { "idle", false, juce::Button::buttonNormal, Look::holdHaloIdle, Look::holdIdleOutline, false },
        { "hover", false, juce::Button::buttonOver, Look::holdHaloHover, Look::holdIdleOutline, false },
        { "pressed", false, juce::Button::buttonDown, Look::holdHaloHover, Look::holdIdleOutline, true },
        { "engaged", true, juce::Button::buttonNormal, Look::holdHaloEngaged, Look::accent, false },
        { "engaged under the mouse", true, juce::Button::buttonOver, Look::holdHaloEngaged, Look::accent, false },
    };

    for (const auto& look : appearances)
    {
        SCOPED_TRACE (look.name);
        processor.holdEngaged.store (look.engaged);
        editor->timerCallback();
        // Forced after the timer callback, so nothing the callback does to the button can replace
        // it.
        button.setState (look.state);
        const auto image = button.createComponentSnapshot (button.getLocalBounds());
        writeSnapshot (image, juce::String ("hold-button-") + juce::String (look.name).replace (" ", "-"));

        // Halo: the ring between the bounds reduced by 2 and the body (reduced by 10).
        const auto halo = image.getPixelAt (topCentreX, 5);
        // Row 5 is also clear of the rim, which reaches row 8 at most, so the alpha read here is
        // the halo's alone.
        EXPECT_NEAR (halo.getAlpha(), juce::Colour (look.halo).getAlpha(), 1);

        // Rim: 2 pixels centred on the body's edge (rows 9 and 10), 3 while pressed (reaching half into row 8).
        EXPECT_LE (colourDistance (image.getPixelAt (topCentreX, 9), juce::Colour (look.rim)), 4);
        // Pressed, the rim starts at 8.5 and covers half of row 8, about 0x7f of alpha for an
        // opaque rim. In the other states only the halo lies there, so its alpha has to stay at or
        // below 0x60.
        EXPECT_EQ (image.getPixelAt (topCentreX, 8).getAlpha() > 0x60, look.thickRim);

        // Body: the gradient's light end at the top-left, violet when engaged.
        const auto body = image.getPixelAt (button.getWidth() / 2, button.getHeight() / 4);
        EXPECT_EQ (body.getBlue() > body.getGreen() + 0x20, look.engaged);
    }

    button.setState (juce::Button::buttonNormal);
}
