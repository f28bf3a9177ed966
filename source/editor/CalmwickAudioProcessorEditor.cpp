/*
 * Builds, lays out and paints the editor window and ties its controls to the processor. Most
 * controls are bound through parameter attachments, while the Hold button sets its parameter
 * itself, with press and release inside one host gesture. The constructor sets up the controls,
 * attaches them and then sets the size, which runs resized. From then on a 30 Hz timer polls the
 * processor's state for the hold, MIDI learn and direct MIDI. The panel rectangles that resized
 * computes are what paint draws, so both must use the same margins and the same compact flag.
 */
#include "editor/CalmwickAudioProcessorEditor.h"

#include <CalmwickAssets.h>

namespace
{
using Look = CalmwickLookAndFeel;

// JUCE keeps ID 0 for no selection, so the items start at 1. The hint in paintInterface depends on
// this one too.
constexpr int latchItemId = 2;
constexpr int iconSide = 40;

// The renderer samples only four source pixels per drawn pixel, so drawing a large image small
// aliases. Halving in steps averages every pixel; stopping while it is still at least twice
// the drawn size keeps it sharp on high-density displays.
juce::Image shrinkForDisplay (juce::Image image, int drawnSide)
{
    // For a drawn side of 40 the limit is 160: a 512-pixel square goes to 256, then 128, and
    // stops. A side that starts at 160 or more never ends below 80, and an invalid image comes
    // back as it is.
    while (image.isValid() && image.getWidth() >= 4 * drawnSide && image.getHeight() >= 4 * drawnSide)
        image = image.rescaled (image.getWidth() / 2, image.getHeight() / 2, juce::Graphics::highResamplingQuality);

    return image;
}

void drawPanel (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto r = area.toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (Look::panelTop),
                                             r.getTopLeft(),
                                             juce::Colour (Look::raisedBackground),
                                             r.getBottomRight(),
                                             false));
    g.fillRoundedRectangle (r, 8.0f);

    g.setColour (juce::Colour (Look::outlineSoft));
    // The half-pixel inset puts the one-pixel line on whole pixels inside the panel; centred on
    // the edge it would blur.
    g.drawRoundedRectangle (r.reduced (0.5f), 8.0f, 1.0f);
}
} // namespace

//==============================================================================
CalmwickAudioProcessorEditor::MomentaryHoldButton::AncestorVisibilityWatcher::AncestorVisibilityWatcher (
    MomentaryHoldButton& buttonToWatch) :
    juce::ComponentMovementWatcher (&buttonToWatch),
    button (buttonToWatch)
{
}

// Called when a parent is shown or hidden as well, which the button's own visibilityChanged does
// not report.
void CalmwickAudioProcessorEditor::MomentaryHoldButton::AncestorVisibilityWatcher::componentVisibilityChanged()
{
    button.releaseHoldIfHidden();
}

// The parameter must exist and outlive the button, whose destructor may still set it.
CalmwickAudioProcessorEditor::MomentaryHoldButton::MomentaryHoldButton (const juce::String& name,
                                                                        juce::RangedAudioParameter* holdParameterToUse) :
    juce::Button (name),
    holdParameter (holdParameterToUse)
{
}

// Closing the window mid-press must not leave the hold stuck on.
CalmwickAudioProcessorEditor::MomentaryHoldButton::~MomentaryHoldButton() { releaseHold(); }

void CalmwickAudioProcessorEditor::MomentaryHoldButton::mouseDown (const juce::MouseEvent& e)
{
    juce::Button::mouseDown (e);

    // Other mouse buttons start no hold, and releaseHold then finds no gesture to end.
    if (! e.mods.isLeftButtonDown())
        return;

    // Begin and end must pair up for the host, so a second mouse-down during a press opens no
    // second gesture.
    if (! gestureActive)
    {
        holdParameter->beginChangeGesture();
        gestureActive = true;
    }

    holdParameter->setValueNotifyingHost (1.0f);
}

// The release counts wherever the pointer is when the button comes up.
void CalmwickAudioProcessorEditor::MomentaryHoldButton::mouseUp (const juce::MouseEvent& e)
{
    // Before the base class, whose mouseUp may run click handlers; by then the parameter is back
    // at 0.
    releaseHold();
    juce::Button::mouseUp (e);
}

void CalmwickAudioProcessorEditor::MomentaryHoldButton::visibilityChanged()
{
    juce::Button::visibilityChanged();
    // Covers the button's own visibility, as the watcher does for its parents.
    releaseHoldIfHidden();
}

void CalmwickAudioProcessorEditor::MomentaryHoldButton::focusLost (FocusChangeType cause)
{
    juce::Button::focusLost (cause);
    releaseHold();
}

void CalmwickAudioProcessorEditor::MomentaryHoldButton::setHoldEngagedShown (bool engaged)
{
    // The editor's timer calls this at every tick, so an unchanged state must not cost a repaint.
    if (engaged == holdEngagedShown)
        return;

    holdEngagedShown = engaged;
    repaint();
}

// Ends a press by whichever way comes first: mouse-up, lost focus, hiding or destruction. With
// gestureActive cleared, the later ones do nothing.
void CalmwickAudioProcessorEditor::MomentaryHoldButton::releaseHold()
{
    if (! gestureActive)
        return;

    // Sent before the gesture ends, so that the host sees the release as part of the same touch.
    holdParameter->setValueNotifyingHost (0.0f);

    // A listener of the value change may already have closed the gesture.
    if (gestureActive)
    {
        holdParameter->endChangeGesture();
        gestureActive = false;
    }
}

void CalmwickAudioProcessorEditor::MomentaryHoldButton::releaseHoldIfHidden()
{
    // Unlike isVisible, isShowing is also false when a parent is hidden.
    if (! isShowing())
        releaseHold();
}

// The engaged look follows the processor's hold, not the mouse: a press alone only thickens the rim.
void CalmwickAudioProcessorEditor::MomentaryHoldButton::paintButton (juce::Graphics& g,
                                                                     bool shouldDrawButtonAsHighlighted,
                                                                     bool shouldDrawButtonAsDown)
{
    // The inset of 10 makes room for the halo, which reaches 8 pixels beyond the body and would
    // otherwise be clipped at the component's edge.
    const auto body = getLocalBounds().toFloat().reduced (10.0f);

    // Engaged takes precedence over hover, and hover over idle.
    const auto halo = holdEngagedShown ? Look::holdHaloEngaged : (shouldDrawButtonAsHighlighted ? Look::holdHaloHover : Look::holdHaloIdle);
    g.setColour (juce::Colour (halo));
    g.fillEllipse (body.expanded (8.0f));

    const auto bodyTop = juce::Colour (holdEngagedShown ? Look::accentDeep : Look::knobTop);
    g.setGradientFill (
        juce::ColourGradient (bodyTop, body.getTopLeft(), juce::Colour (Look::fieldBackground), body.getBottomRight(), false));
    g.fillEllipse (body);

    g.setColour (juce::Colour (holdEngagedShown ? Look::accent : Look::holdIdleOutline));
    g.drawEllipse (body, shouldDrawButtonAsDown ? 3.0f : 2.0f);

    g.setColour (juce::Colour (Look::outlineFaint));
    g.drawEllipse (body.reduced (7.0f), 1.0f);

    // A button of 104 has a body of 84, whose 22 % (about 18.5) is raised to 20; a body of 110
    // gives 24.2, and from about 118 on the caption stays at 26.
    const auto captionHeight = juce::jlimit (20.0f, 26.0f, 0.22f * body.getWidth());
    // The look and feel is found through the parents, so it need not be the editor's own; with
    // another, JUCE's bold font serves.
    const auto* look = dynamic_cast<CalmwickLookAndFeel*> (&getLookAndFeel());
    g.setFont (look != nullptr ? look->font (captionHeight, true) : juce::Font (juce::FontOptions (captionHeight, juce::Font::bold)));
    g.setColour (juce::Colour (Look::primaryText));
    g.drawText ("HOLD", body, juce::Justification::centred, true);
}

//==============================================================================
CalmwickAudioProcessorEditor::CalmwickAudioProcessorEditor (CalmwickAudioProcessor& processorToEdit) :
    juce::AudioProcessorEditor (processorToEdit),
    processor (processorToEdit),
    iconImage (shrinkForDisplay (juce::ImageCache::getFromMemory (CalmwickAssets::CalmwickIcon_png, CalmwickAssets::CalmwickIcon_pngSize),
                                 iconSide)),
    holdButton ("Hold", processorToEdit.parameters.getParameter ("hold")),
    directMidiButton ("Direct MIDI"),
    learnButton ("Learn"),
    tooltipWindow (this, 600)
{
    holdButton.setTooltip ("Momentary: press and hold to freeze; release to fade. Latch: each press toggles the held layer.");
    holdButton.setWantsKeyboardFocus (false);

    setLookAndFeel (&lookAndFeel);
    tooltipWindow.setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (holdButton);

    modeBox.setName ("Mode");
    modeBox.addItem ("Momentary", 1);
    modeBox.addItem ("Latch", latchItemId);
    modeBox.setTooltip ("Momentary follows the Hold press/release. Latch toggles once per press, including Hold automation.");

    // Item IDs follow the parameter: "Off" is -1, then controllers 0 to 119.
    holdMidiCcBox.setName ("Hold MIDI CC");
    // The attachment maps the parameter's range onto item positions, so the list needs one item
    // for each step, in order: 121 here, with CC 64 at index 65 under ID 66.
    holdMidiCcBox.addItem ("Off", 1);
    for (int controller = 0; controller <= 119; ++controller)
        holdMidiCcBox.addItem ("CC " + juce::String (controller), controller + 2);
    holdMidiCcBox.setTooltip ("Hold CC: values 64 to 127 press; 0 to 63 release. Off disables MIDI Hold.");

    holdMidiChannelBox.setName ("Hold MIDI Channel");
    // Seventeen items, with the all-channels choice first, so channel 10 is at index 10 under ID
    // 11.
    holdMidiChannelBox.addItem ("All channels", 1);
    for (int channel = 1; channel <= 16; ++channel)
        holdMidiChannelBox.addItem ("Channel " + juce::String (channel), channel + 1);
    holdMidiChannelBox.setTooltip (
        "Listen to all MIDI channels or only the selected channel. Route your controller to this plugin in your host.");

    addAndMakeVisible (modeBox);
    addAndMakeVisible (holdMidiCcBox);
    addAndMakeVisible (holdMidiChannelBox);

    // The attachment passes on the toggle state, so a click has to flip it.
    directMidiButton.setClickingTogglesState (true);
    directMidiButton.setTooltip ("Enable or disable direct MIDI Hold. Manual Hold and host automation remain available.");
    learnButton.setTooltip (
        "Learn a CC and its channel. Learning enables Direct MIDI; press the pedal again after learning to control Hold.");
    // Learning is a state of the processor and not a parameter, so this button has a handler
    // instead of an attachment.
    learnButton.onClick = [this] { toggleMidiLearn(); };

    for (auto* button : { &directMidiButton, &learnButton })
    {
        // JUCE picks the text colour by toggle state; giving both the same keeps the caption
        // unchanged when Direct MIDI goes on.
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (Look::primaryText));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (Look::primaryText));
        addAndMakeVisible (*button);
    }

    configureSlider (effectLevelSlider, effectLevelLabel, "Effect Level");
    configureSlider (dryLevelSlider, dryLevelLabel, "Dry Level");
    configureSlider (attackSlider, attackLabel, "Attack");
    configureSlider (releaseSlider, releaseLabel, "Release");

    effectLevelSlider.setTooltip ("Held-layer level. Double-click to reset to 100%.");
    dryLevelSlider.setTooltip ("Live input level. Double-click to reset to 100%.");
    attackSlider.setTooltip ("Fade-in time for a new held layer. Enter ms or seconds (e.g. 25 ms, 1.5 s).");
    releaseSlider.setTooltip ("Fade-out time when Hold is released. Enter ms or seconds (e.g. 350 ms, 2 s).");

    // In the slider's own units, where 1.0 is the 100 % of the tooltip.
    effectLevelSlider.setDoubleClickReturnValue (true, 1.0);
    dryLevelSlider.setDoubleClickReturnValue (true, 1.0);
    attackSlider.setDoubleClickReturnValue (true, 0.025);
    releaseSlider.setDoubleClickReturnValue (true, 0.35);

    using APVTS = juce::AudioProcessorValueTreeState;
    auto& state = processor.parameters;
    // The attachments come after the items are added, because each sets its control from the
    // parameter at once and a combo box without items has nothing to select. The IDs are plain
    // strings and must match the processor's, which the compiler cannot check.
    modeAttachment = std::make_unique<APVTS::ComboBoxAttachment> (state, "mode", modeBox);
    holdMidiCcAttachment = std::make_unique<APVTS::ComboBoxAttachment> (state, "holdMidiCc", holdMidiCcBox);
    holdMidiChannelAttachment = std::make_unique<APVTS::ComboBoxAttachment> (state, "holdMidiChannel", holdMidiChannelBox);
    directMidiAttachment = std::make_unique<APVTS::ButtonAttachment> (state, "directMidiEnabled", directMidiButton);
    effectLevelAttachment = std::make_unique<APVTS::SliderAttachment> (state, "effectLevel", effectLevelSlider);
    dryLevelAttachment = std::make_unique<APVTS::SliderAttachment> (state, "dryLevel", dryLevelSlider);
    attackAttachment = std::make_unique<APVTS::SliderAttachment> (state, "attack", attackSlider);
    releaseAttachment = std::make_unique<APVTS::SliderAttachment> (state, "release", releaseSlider);

    setResizable (true, true);
    setResizeLimits (570, 420, 1000, 640);
    // Runs resized, so the controls must be set up by now. At this size the roomy layout just
    // applies.
    setSize (760, 480);

    // Brings captions and hold state up to date now instead of at the first tick, about 33 ms
    // later.
    timerCallback();
    startTimerHz (30);
}

CalmwickAudioProcessorEditor::~CalmwickAudioProcessorEditor()
{
    // No tick should arrive during the teardown. The look and feel is a member, and JUCE requires
    // that no component still uses one when it is destroyed, hence the two resets below.
    stopTimer();
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void CalmwickAudioProcessorEditor::configureSlider (juce::Slider& slider, juce::Label& label, const juce::String& text)
{
    slider.setName (text);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 23);
    // A drag of 160 pixels covers the whole travel; a larger number would make the knob finer and
    // slower.
    slider.setMouseDragSensitivity (160);
    addAndMakeVisible (slider);

    label.setText (text, juce::dontSendNotification);
    label.setFont (lookAndFeel.font (12.0f, false));
    label.setColour (juce::Label::textColourId, juce::Colour (Look::secondaryText));
    label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);
}

void CalmwickAudioProcessorEditor::toggleMidiLearn()
{
    // Any state but idle goes back to idle, so the same button starts learning and cancels it.
    const auto learnState = processor.midiLearnState.load();
    processor.midiLearnState.store (learnState == CalmwickAudioProcessor::midiLearnIdle ? CalmwickAudioProcessor::midiLearnListening
                                                                                        : CalmwickAudioProcessor::midiLearnIdle);
    // Changes the caption at once rather than at the next tick.
    timerCallback();
}

//==============================================================================
void CalmwickAudioProcessorEditor::timerCallback()
{
    // Read once, so that the panel and the button show the same state even if the processor
    // changes it meanwhile.
    const bool engaged = processor.holdEngaged.load();

    if (engaged != holdEngagedSeen)
    {
        // Stored before the repaint, because painting uses this copy and not the processor's
        // value. Only the hold panel depends on it, so the rest of the window is left alone.
        holdEngagedSeen = engaged;
        repaint (holdPanelArea);
    }

    holdButton.setHoldEngagedShown (engaged);

    // setButtonText repaints only when the text changes.
    const bool learning = processor.midiLearnState.load() != CalmwickAudioProcessor::midiLearnIdle;
    learnButton.setButtonText (learning ? "Cancel Learn" : "Learn");

    // Parameter values are floats, so 0.5 divides off from on, and a controller below 0 means none
    // is chosen. Direct 1 with controller -1 reads Unassigned, with controller 64 it reads On, and
    // direct 0 reads Off whatever the controller.
    const auto direct = processor.directMidiEnabledValue->load();
    const auto controller = processor.holdMidiCcValue->load();
    juce::String directText ("Direct MIDI: Off");

    if (direct >= 0.5f)
        directText = controller >= 0.0f ? "Direct MIDI: On" : "Direct MIDI: Unassigned";

    directMidiButton.setButtonText (directText);
}

//==============================================================================
void CalmwickAudioProcessorEditor::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    // Both measures must be large enough: 760 by 480 is roomy, 760 by 479 compact.
    compactLayout = ! (width >= 680 && height >= 480);
    const bool low = height < 300;
    const int margin = compactLayout ? 12 : 24;
    const int panelGap = compactLayout ? (low ? 8 : 12) : 16;
    const int headerHeight = compactLayout ? (low ? 44 : 52) : 58;
    const int midiRowHeight = compactLayout ? (low ? 44 : 52) : 68;

    // From here each part takes at most what is left, so a window that is too small gives empty
    // rectangles and not negative ones.
    const int contentWidth = juce::jmax (0, width - 2 * margin);
    const int contentHeight = juce::jmax (0, height - 2 * margin);

    const int top = margin + juce::jmin (contentHeight, headerHeight);
    int remaining = contentHeight - juce::jmin (contentHeight, headerHeight);

    // The MIDI row is taken off the bottom before the panels above it get the rest. At 760 by 480
    // the content is 432 high: the header leaves 374 and the row 306, so the row starts at 82 +
    // 306 = 388, and after the gap of 16 the panels have 290.
    const int midiHeight = juce::jmin (remaining, midiRowHeight);
    remaining -= midiHeight;
    midiPanelArea = { margin, top + remaining, contentWidth, midiHeight };
    remaining -= juce::jmin (remaining, panelGap);

    // At the smallest width, 570, the content is 546 and its 28 % (153) is raised to 220. At 760
    // the content is 712 and 40 % gives 285.
    const int holdWidthWanted = compactLayout ? juce::jlimit (220, 300, juce::roundToInt ((float) contentWidth * 0.28f))
                                              : juce::roundToInt ((float) contentWidth * 0.40f);
    const int holdWidth = juce::jmin (holdWidthWanted, contentWidth);
    holdPanelArea = { margin, top, holdWidth, remaining };

    // The gap gives way first, so the knob panel's width cannot fall below zero.
    const int knobGap = juce::jmin (contentWidth - holdWidth, panelGap);
    knobPanelArea = { margin + holdWidth + knobGap, top, contentWidth - holdWidth - knobGap, remaining };

    // Square, centred below the panel's top 40 pixels, and never smaller than 104 even if it overflows.
    const int buttonSize = juce::jmax (104, juce::jmin (remaining - 52, holdWidth - 24));
    // At 760 by 480 the size is the smaller of 290 - 52 and 285 - 24, so 238. The 12 pixels left
    // below the top 40 are halved, which puts the button at 82 + 40 + 6 = 128.
    holdButton.setBounds (margin + holdWidth / 2 - buttonSize / 2, top + 40 + (remaining - buttonSize - 40) / 2, buttonSize, buttonSize);

    // The offset of 124 is the box's width plus a margin of 12. It ends 36 pixels down, within the
    // strip the button is kept out of when it fits.
    modeBox.setBounds (holdPanelArea.getRight() - 124, holdPanelArea.getY() + 10, 112, 26);

    const int columnWidth = juce::jmax (0, knobPanelArea.getWidth() - 32) / 2;
    const int rowHeight = juce::jmax (0, knobPanelArea.getHeight() - 20) / 2;
    const int itemWidth = juce::jmax (0, columnWidth - 16);
    // At least 6, so that the caption height on the next line cannot turn negative in a squashed
    // panel.
    const int cellHeight = juce::jmax (rowHeight, 6);
    const int captionHeight = juce::jmin (cellHeight - 6, 22);
    // In a panel 290 high each row has 135, the caption takes 22 and spacing 10, which leaves 103
    // for the knob with its text box.
    const int knobHeight = juce::jmax (0, cellHeight - captionHeight - 10);

    const auto placeKnob = [&] (juce::Slider& slider, juce::Label& label, int column, int row)
    {
        const int x = knobPanelArea.getX() + column * columnWidth + 24;
        const int captionY = knobPanelArea.getY() + row * rowHeight + 13;
        label.setBounds (x, captionY, itemWidth, captionHeight);
        slider.setBounds (x, captionY + captionHeight + 2, itemWidth, knobHeight);
    };

    placeKnob (effectLevelSlider, effectLevelLabel, 0, 0);
    placeKnob (dryLevelSlider, dryLevelLabel, 1, 0);
    placeKnob (attackSlider, attackLabel, 0, 1);
    placeKnob (releaseSlider, releaseLabel, 1, 1);

    const int rowY = midiPanelArea.getY() + (midiPanelArea.getHeight() - 36) / 2;
    int x = midiPanelArea.getX() + 12;
    int available = midiPanelArea.getWidth() - 24;

    // Each call moves x on and reduces available, so the order of the calls is the order from left
    // to right. A component gets its wanted width or whatever remains, down to 0.
    const auto place = [&] (juce::Component& component, int wantedWidth, int gapAfter)
    {
        const int w = juce::jmin (available, wantedWidth);
        component.setBounds (x, rowY, w, 36);
        available -= w;
        const int gap = juce::jmin (available, gapAfter);
        available -= gap;
        x += w + gap;
    };

    place (directMidiButton, 148, 8);
    place (learnButton, 88, 12);
    // The two boxes share what the buttons leave. At a width of 760 that is 432: the CC box takes
    // 45 % of 424, so 191, and after the gap of 8 the channel box has 233.
    place (holdMidiCcBox, juce::roundToInt ((float) (available - 8) * 0.45f), 8);
    place (holdMidiChannelBox, available, 0);
}

//==============================================================================
void CalmwickAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Look::windowBackground));

    g.setColour (juce::Colour (Look::outlineSoft));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 9.0f, 1.0f);

    paintInterface (g);
}

void CalmwickAudioProcessorEditor::paintInterface (juce::Graphics& g)
{
    // The same left margins as in resized, so the icon lines up with the panels below it.
    const int iconX = compactLayout ? 12 : 24;
    const int iconY = compactLayout ? 12 : 18;

    // The icon is shown subdued, at the frame outline's opacity (about 65 %).
    if (iconImage.isValid())
    {
        // Holds only until the next setColour, so the title is drawn in its own full colour.
        g.setOpacity (juce::Colour (Look::outlineSoft).getFloatAlpha());
        g.drawImage (iconImage, juce::Rectangle<int> (iconX, iconY, iconSide, iconSide).toFloat(), juce::RectanglePlacement::centred);
    }

    g.setFont (lookAndFeel.font (21.0f, true));
    g.setColour (juce::Colour (Look::titleText));
    // Being 32 high and 4 further down, the title is centred on the 40-pixel icon.
    g.drawText ("Calmwick", iconX + iconSide + 12, iconY + 4, 280, 32, juce::Justification::centredLeft, true);

    // The panels go before the lamp and the words, which are drawn on top of them; the child
    // controls are painted after all this.
    drawPanel (g, holdPanelArea);
    drawPanel (g, knobPanelArea);
    drawPanel (g, midiPanelArea);

    g.setColour (juce::Colour (holdEngagedSeen ? Look::accent : Look::idleIndicator));
    g.fillEllipse (juce::Rectangle<int> (holdPanelArea.getX() + 20, holdPanelArea.getY() + 22, 8, 8).toFloat());

    const int wordX = holdPanelArea.getX() + 36;
    g.setFont (lookAndFeel.font (11.0f, true));
    g.setColour (juce::Colour (holdEngagedSeen ? Look::primaryText : Look::secondaryText));
    // The width ends 6 pixels short of the mode box, and a word that does not fit is shortened
    // with an ellipsis instead of running under it.
    g.drawText (holdEngagedSeen ? "HOLDING" : "READY",
                wordX,
                holdPanelArea.getY() + 15,
                modeBox.getX() - wordX - 6,
                22,
                juce::Justification::centredLeft,
                true);

    // The hint needs 21 pixels between button and panel edge. At 760 by 480 these end at 366 and
    // 372, so it is left out; at 760 by 640 they end at 457 and 532 and it is drawn.
    if (compactLayout || holdButton.getBottom() + 21 > holdPanelArea.getBottom())
        return;

    juce::String hint ("PRESS TO CAPTURE");

    // In Latch a held layer ends with another press, in Momentary with letting go. The mode is
    // read from the box, which its attachment keeps in step with the parameter.
    if (holdEngagedSeen)
        hint = modeBox.getSelectedId() == latchItemId ? "PRESS TO RELEASE" : "RELEASE TO FADE";

    g.setFont (lookAndFeel.font (11.0f, false));
    g.setColour (juce::Colour (Look::secondaryText));
    g.drawText (hint, holdPanelArea.getX(), holdButton.getBottom() + 1, holdPanelArea.getWidth(), 20, juce::Justification::centred, true);
}
