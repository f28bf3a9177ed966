#pragma once

#include "editor/CalmwickLookAndFeel.h"
#include "plugin/CalmwickAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CalmwickAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // Sends hold 1 on a left press and 0 on release, inside one host gesture, whatever the mode:
    // the audio side turns presses into toggles in Latch mode.
    class MomentaryHoldButton : public juce::Button
    {
    public:
        MomentaryHoldButton (const juce::String& name, juce::RangedAudioParameter* holdParameterToUse);
        ~MomentaryHoldButton() override;

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void visibilityChanged() override;
        void focusLost (FocusChangeType cause) override;

        // The processor's hold state as last seen by the status refresh; repaints on a change.
        void setHoldEngagedShown (bool engaged);

    protected:
        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        // The toolkit tells a component only about its own visibility; this hears about its ancestors too.
        class AncestorVisibilityWatcher : public juce::ComponentMovementWatcher
        {
        public:
            explicit AncestorVisibilityWatcher (MomentaryHoldButton& buttonToWatch);

            void componentMovedOrResized (bool, bool) override {}
            void componentPeerChanged() override {}
            void componentVisibilityChanged() override;
            using juce::ComponentMovementWatcher::componentMovedOrResized;
            using juce::ComponentMovementWatcher::componentVisibilityChanged;

        private:
            MomentaryHoldButton& button;
        };

        void releaseHold();
        void releaseHoldIfHidden();

        juce::RangedAudioParameter* holdParameter;
        bool gestureActive = false;
        bool holdEngagedShown = false;
        AncestorVisibilityWatcher visibilityWatcher { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MomentaryHoldButton)
    };

    explicit CalmwickAudioProcessorEditor (CalmwickAudioProcessor& processorToEdit);
    ~CalmwickAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The status refresh: copies the processor's hold and learn state and the direct-MIDI status into the window.
    void timerCallback() override;

    bool isCompactLayout() const noexcept { return compactLayout; }
    juce::Rectangle<int> getHoldPanelArea() const noexcept { return holdPanelArea; }
    juce::Rectangle<int> getKnobPanelArea() const noexcept { return knobPanelArea; }
    juce::Rectangle<int> getMidiPanelArea() const noexcept { return midiPanelArea; }

private:
    void configureSlider (juce::Slider& slider, juce::Label& label, const juce::String& text);
    void toggleMidiLearn();
    void paintInterface (juce::Graphics& g);

    // The typed processor, under the name the base class gives its untyped one (clang flags the shadowing).
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow-field")
    CalmwickAudioProcessor& processor;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    bool compactLayout = false;

    // Declared before every component so that it outlives them all.
    CalmwickLookAndFeel lookAndFeel;
    juce::Image iconImage;

    MomentaryHoldButton holdButton;
    juce::ComboBox modeBox;
    juce::ComboBox holdMidiCcBox;
    juce::ComboBox holdMidiChannelBox;
    juce::TextButton directMidiButton;
    juce::TextButton learnButton;
    juce::Slider effectLevelSlider;
    juce::Slider dryLevelSlider;
    juce::Slider attackSlider;
    juce::Slider releaseSlider;
    juce::Label effectLevelLabel;
    juce::Label dryLevelLabel;
    juce::Label attackLabel;
    juce::Label releaseLabel;
    juce::TooltipWindow tooltipWindow;

    // Declared after the components so that they are destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> holdMidiCcAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> holdMidiChannelAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> directMidiAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> effectLevelAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> dryLevelAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attackAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> releaseAttachment;

    bool holdEngagedSeen = false;
    juce::Rectangle<int> holdPanelArea;
    juce::Rectangle<int> knobPanelArea;
    juce::Rectangle<int> midiPanelArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalmwickAudioProcessorEditor)
};
