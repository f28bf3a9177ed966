/*
 * Checks where the editor puts its panels, captions and controls, by resizing a real editor and
 * comparing rectangles in editor coordinates. A table of worked sizes gives exact expected bounds;
 * the fixture turns each table name into a live rectangle, and one test walks the table against
 * it. Another test walks a grid of sizes and checks relations between items instead of a full set
 * of numbers. Both walks reuse one editor for all their sizes, so a layout must depend on the
 * current size and not on the one before.
 */
#include "EditorTestSupport.h"

#include <vector>

namespace
{
using Rect = juce::Rectangle<int>;

struct Placement
{
    const char* item;
    Rect bounds;
};

// A case may list only some of the items: the breakpoint cases carry just the hold panel, or that
// and its button, and anything unlisted goes unchecked.
struct LayoutCase
{
    int width;
    int height;
    bool compact;
    // Worked for 760 x 480: with 24-pixel margins the content is 712 wide, the hold panel takes
    // 0.4 of it, 284.8 rounded to 285, and after a 16-pixel gap the knob panel starts at 325 with
    // the remaining 411. Inside it, two columns share 411 - 2 * 24 - 16 = 347, so each is 173 wide
    // and one pixel stays free.
    std::vector<Placement> placements;
};

// Items named "panel:..." are the painted panels; "caption:..." the knob captions, found by text;
// everything else is a child component found by its name.
const std::vector<LayoutCase> worked {
    { 760,
      480,
      false,
      {
          { "panel:hold", { 24, 82, 285, 290 } },
          { "panel:knobs", { 325, 82, 411, 290 } },
          { "panel:midi", { 24, 388, 712, 68 } },
          { "Hold", { 47, 128, 238, 238 } },
          { "Mode", { 185, 92, 112, 26 } },
          { "caption:Effect Level", { 349, 95, 173, 22 } },
          { "Effect Level", { 349, 119, 173, 103 } },
          { "caption:Dry Level", { 538, 95, 173, 22 } },
          { "Dry Level", { 538, 119, 173, 103 } },
          { "caption:Attack", { 349, 230, 173, 22 } },
          { "Attack", { 349, 254, 173, 103 } },
          { "caption:Release", { 538, 230, 173, 22 } },
          { "Release", { 538, 254, 173, 103 } },
          { "Direct MIDI", { 36, 404, 148, 36 } },
          { "Learn", { 192, 404, 88, 36 } },
          { "Hold MIDI CC", { 292, 404, 191, 36 } },
          { "Hold MIDI Channel", { 491, 404, 233, 36 } },
      } },
    { 570,
      420,
      true,
      {
          { "panel:hold", { 12, 64, 220, 280 } },
          { "panel:knobs", { 244, 64, 314, 280 } },
          { "panel:midi", { 12, 356, 546, 52 } },
          { "Hold", { 24, 126, 196, 196 } },
          { "Mode", { 108, 74, 112, 26 } },
          { "caption:Effect Level", { 268, 77, 125, 22 } },
          { "Effect Level", { 268, 101, 125, 98 } },
          { "caption:Dry Level", { 409, 77, 125, 22 } },
          { "Dry Level", { 409, 101, 125, 98 } },
          { "caption:Attack", { 268, 207, 125, 22 } },
          { "Attack", { 268, 231, 125, 98 } },
          { "caption:Release", { 409, 207, 125, 22 } },
          { "Release", { 409, 231, 125, 98 } },
          { "Direct MIDI", { 24, 364, 148, 36 } },
          { "Learn", { 180, 364, 88, 36 } },
          { "Hold MIDI CC", { 280, 364, 116, 36 } },
          { "Hold MIDI Channel", { 404, 364, 142, 36 } },
      } },
    { 1000,
      640,
      false,
      {
          { "panel:hold", { 24, 82, 381, 450 } },
          { "panel:knobs", { 421, 82, 555, 450 } },
          { "panel:midi", { 24, 548, 952, 68 } },
          { "Hold", { 36, 148, 357, 357 } },
          { "Mode", { 281, 92, 112, 26 } },
          { "caption:Effect Level", { 445, 95, 245, 22 } },
          { "Effect Level", { 445, 119, 245, 183 } },
          { "caption:Dry Level", { 706, 95, 245, 22 } },
          { "Dry Level", { 706, 119, 245, 183 } },
          { "caption:Attack", { 445, 310, 245, 22 } },
          { "Attack", { 445, 334, 245, 183 } },
          { "caption:Release", { 706, 310, 245, 22 } },
          { "Release", { 706, 334, 245, 183 } },
          { "Direct MIDI", { 36, 564, 148, 36 } },
          { "Learn", { 192, 564, 88, 36 } },
          { "Hold MIDI CC", { 292, 564, 299, 36 } },
          { "Hold MIDI Channel", { 599, 564, 365, 36 } },
      } },
    // The density breakpoint: roomy needs both 680 wide and 480 high.
    { 680,
      480,
      false,
      {
          { "panel:hold", { 24, 82, 253, 290 } },
          { "Hold", { 36, 132, 229, 229 } },
      } },
    { 679,
      480,
      true,
      {
          { "panel:hold", { 12, 64, 220, 340 } },
      } },
    { 680,
      479,
      true,
      {
          { "panel:hold", { 12, 64, 220, 339 } },
      } },
};

class EditorLayout : public EditorTest
{
protected:
    // Panels and direct children share the editor's coordinate space, so the results compare
    // directly with the table. A mistyped panel name falls through to the child lookup, which
    // throws.
    Rect boundsOf (const juce::String& item)
    {
        if (item == "panel:hold")
            return editor->getHoldPanelArea();
        if (item == "panel:knobs")
            return editor->getKnobPanelArea();
        if (item == "panel:midi")
            return editor->getMidiPanelArea();
        // Strips the prefix, so "caption:Dry Level" looks for the label whose text is "Dry Level";
        // without the prefix the same words name the knob.
        if (item.startsWith ("caption:"))
            return caption (item.fromFirstOccurrenceOf ("caption:", false, false)).getBounds();
        return child (item).getBounds();
    }
};
} // namespace

TEST_F (EditorLayout, OpensAtTheInitialSizeWithinTheResizeLimits)
{
    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 480);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    // Asserted rather than expected, as the lines below dereference it.
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 570);
    EXPECT_EQ (constrainer->getMinimumHeight(), 420);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 640);

    // The corner resizer is the way to resize in hosts that offer none.
    bool hasCornerResizer = false;
    for (auto* c : editor->getChildren())
        hasCornerResizer = hasCornerResizer || dynamic_cast<juce::ResizableCornerComponent*> (c) != nullptr;
    EXPECT_TRUE (hasCornerResizer);
}

TEST_F (EditorLayout, PlacesEveryItemAsWorkedOut)
{
    for (const auto& layout : worked)
    {
        SCOPED_TRACE (juce::String (layout.width) + " x " + juce::String (layout.height));
        // The first case equals the opening size, so this call changes nothing there and the case
        // checks the layout the editor opened with; the later cases each force a new one.
        editor->setSize (layout.width, layout.height);
        EXPECT_EQ (editor->isCompactLayout(), layout.compact);

        for (const auto& placement : layout.placements)
            EXPECT_EQ (boundsOf (placement.item), placement.bounds) << placement.item;
    }
}

// Rules that must hold at every size the resize limits allow, not just the worked ones.
TEST_F (EditorLayout, KeepsItsInvariantsAcrossTheResizeRange)
{
    // Fetched once, before any resize, so the test relies on the editor moving these children and
    // not replacing them.
    auto& holdButton = child ("Hold");
    auto& modeBox = child ("Mode");
    auto& directMidi = child ("Direct MIDI");
    auto& learn = child ("Learn");

    // Twelve widths, 570 to 977, by twelve heights, 420 to 629, so the largest size itself is left
    // to the worked table. On this grid roomy starts at 681 wide and 496 high, which gives 72
    // sizes of each density.
    for (int width = 570; width <= 1000; width += 37)
    {
        for (int height = 420; height <= 640; height += 19)
        {
            SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
            editor->setSize (width, height);

            const auto margin = editor->isCompactLayout() ? 12 : 24;
            const auto hold = editor->getHoldPanelArea();
            const auto midi = editor->getMidiPanelArea();
            const auto contentWidth = width - 2 * margin;

            EXPECT_EQ (midi.getBottom(), height - margin);
            EXPECT_EQ (holdButton.getWidth(), holdButton.getHeight());
            EXPECT_GE (holdButton.getWidth(), 104);
            EXPECT_TRUE (hold.contains (holdButton.getBounds()));
            EXPECT_EQ (modeBox.getBounds().getWidth(), 112);
            EXPECT_EQ (modeBox.getBounds().getHeight(), 26);
            EXPECT_EQ (directMidi.getWidth(), 148);
            EXPECT_EQ (learn.getWidth(), 88);

            if (editor->isCompactLayout())
            {
                // Compact does not follow the 0.4 share used below: at 679 wide that would be 262
                // of 655, yet the worked table expects 220. Only the range is checked here.
                EXPECT_GE (hold.getWidth(), 220);
                EXPECT_LE (hold.getWidth(), 300);
            }
            else
            {
                // At 681 wide the content is 633, and 253.2 rounds to 253.
                EXPECT_EQ (hold.getWidth(), juce::roundToInt ((float) contentWidth * 0.4f));
            }

            // Two by two: captions over knobs, left and right columns aligned.
            EXPECT_EQ (caption ("Effect Level").getY(), caption ("Dry Level").getY());
            EXPECT_EQ (caption ("Attack").getX(), caption ("Effect Level").getX());
            EXPECT_EQ (caption ("Release").getX(), caption ("Dry Level").getX());
            EXPECT_EQ (caption ("Attack").getHeight(), 22);
        }
    }
}
