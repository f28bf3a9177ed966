/*
 * Checks that the momentary hold button always pairs a press with a release, as seen by a listener
 * on the hold parameter. A recorder turns gesture and value callbacks into a list of short
 * strings, and the tests compare that list with the expected order. Besides ordinary clicks, they
 * interrupt a press by losing focus, hiding the button or its editor, and destroying the editor.
 * In each of these the parameter must return to 0 and the gesture must close exactly once.
 */
#include "EditorTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
// What the host sees of the hold parameter: gestures and values, in order.
class HostRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    explicit HostRecorder (juce::AudioProcessorParameter& parameterToWatch) :
        parameter (parameterToWatch)
    {
        parameter.addListener (this);
    }
    // Unregisters from the parameter, which must therefore outlive the recorder.
    ~HostRecorder() override { parameter.removeListener (this); }

    // Values arrive normalised from 0 to 1, so 0.5 splits released from pressed.
    void parameterValueChanged (int, float newValue) override { events.push_back (newValue >= 0.5f ? "1" : "0"); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    std::vector<std::string> events;

private:
    juce::AudioProcessorParameter& parameter;
};

const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);
const juce::ModifierKeys middleButton (juce::ModifierKeys::middleButtonModifier);
// The gesture encloses both values, so the host sees one continuous touch from press to release.
const std::vector<std::string> pressAndRelease { "begin", "1", "0", "end" };

class EditorHoldButton : public EditorTest
{
protected:
    CalmwickAudioProcessorEditor::MomentaryHoldButton& holdButton()
    {
        // Looked up on each call, so it also finds the button of an editor reopened during a test.
        return child<CalmwickAudioProcessorEditor::MomentaryHoldButton> ("Hold");
    }

    // Belongs to the derived fixture, so it is built after the members of EditorTest and destroyed
    // before them; the parameter is there for the recorder's whole life.
    HostRecorder host { *processor.parameters.getParameter ("hold") };
};
} // namespace

TEST_F (EditorHoldButton, EveryWayOfLettingGoEndsTheGesture)
{
    struct Case
    {
        const char* name;
        std::function<void (CalmwickAudioProcessorEditor::MomentaryHoldButton&)> act;
        std::vector<std::string> expected;
    };

    const std::vector<Case> cases {
        { "left press and release",
          [] (auto& b)
          {
              pressOn (b, leftButton);
              releaseOn (b, leftButton, centreOf (b));
          },
          pressAndRelease },
        { "release outside the button",
          [] (auto& b)
          {
              pressOn (b, leftButton);
              releaseOn (b, leftButton, { -80.0f, (float) b.getHeight() + 40.0f });
          },
          pressAndRelease },
        { "right click",
          [] (auto& b)
          {
              pressOn (b, rightButton);
              releaseOn (b, rightButton, centreOf (b));
          },
          {} },
        { "middle click",
          [] (auto& b)
          {
              pressOn (b, middleButton);
              releaseOn (b, middleButton, centreOf (b));
          },
          {} },
        { "focus lost while pressed",
          [] (auto& b)
          {
              pressOn (b, leftButton);
              // Losing focus must already end the gesture. The mouse release that follows finds
              // nothing pressed and must not add a second "0" and "end".
              b.focusLost (juce::Component::focusChangedDirectly);
              releaseOn (b, leftButton, centreOf (b));
          },
          pressAndRelease },
        { "hidden while pressed",
          [] (auto& b)
          {
              pressOn (b, leftButton);
              b.setVisible (false);
              releaseOn (b, leftButton, centreOf (b));
              // The cases share one button, so it is shown again for those that follow.
              b.setVisible (true);
          },
          pressAndRelease },
        { "second press while held",
          [] (auto& b)
          {
              pressOn (b, leftButton);
              pressOn (b, leftButton);
              releaseOn (b, leftButton, centreOf (b));
          },
          { "begin", "1", "1", "0", "end" } },
        { "release with nothing pressed",
          [] (auto& b)
          {
              releaseOn (b, leftButton, centreOf (b));
              b.focusLost (juce::Component::focusChangedDirectly);
          },
          {} },
    };

    for (const auto& c : cases)
    {
        // Drops the previous case's events so that each list is judged alone.
        host.events.clear();
        c.act (holdButton());
        EXPECT_EQ (host.events, c.expected) << c.name;
        EXPECT_EQ (raw ("hold"), 0.0f) << c.name;
    }
}

// The mode belongs to the audio side: the button sends the same press in Latch.
TEST_F (EditorHoldButton, LatchModeStillSendsPressAndRelease)
{
    setRaw ("mode", 1.0f);
    host.events.clear();
    click (holdButton());
    EXPECT_EQ (host.events, pressAndRelease);
}

TEST_F (EditorHoldButton, HoldIsOnWhileThePressLasts)
{
    pressOn (holdButton(), leftButton);
    EXPECT_EQ (raw ("hold"), 1.0f);
    releaseOn (holdButton(), leftButton, centreOf (holdButton()));
    EXPECT_EQ (raw ("hold"), 0.0f);
}

TEST_F (EditorHoldButton, ClosingTheEditorWhilePressedReleasesTheHold)
{
    pressOn (holdButton(), leftButton);
    // Destroys the editor in mid-press. The release has to be sent during destruction, while the
    // processor and the recorder are still alive.
    editor.reset();
    EXPECT_EQ (host.events, pressAndRelease);
    EXPECT_EQ (raw ("hold"), 0.0f);

    // A new window starts at rest.
    openEditor();
    host.events.clear();
    click (holdButton());
    EXPECT_EQ (host.events, pressAndRelease);
}

// A window hidden by its host hides the editor, not the button itself.
TEST_F (EditorHoldButton, HidingTheWindowWhilePressedReleasesTheHold)
{
    putOnScreen();
    // The button must really be showing first; otherwise hiding the editor would change nothing
    // for it and the test would prove little.
    ASSERT_TRUE (holdButton().isShowing());

    pressOn (holdButton(), leftButton);
    // The button's own visible flag stays set and only isShowing() turns false, so this differs
    // from the "hidden while pressed" case, which hides the button directly.
    editor->setVisible (false);
    EXPECT_EQ (host.events, pressAndRelease);
    EXPECT_EQ (raw ("hold"), 0.0f);
}
