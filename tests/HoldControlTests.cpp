/*
 * Drives the plug-in's hold through a rig, block by block, and checks when it engages, at which
 * sample the output starts to sound, and what releases it. A test sets parameters or passes
 * controller events, calls run for one block and compares the hold state it returns. State carries
 * over between runs of one rig, so the order of the calls matters. Event positions count within
 * their block, while sounding positions count from the rig's first block. The learn tests work
 * through midiLearnState: a block leaves the captured controller there, and timerCallback then
 * writes it to the parameters.
 */
#include "HoldRig.h"

#include <gtest/gtest.h>

namespace
{
// The expected positions are multiples of this, so it has to equal the length of the block that
// one run of the rig processes.
constexpr int blockSize = 512;
// MIDI's sustain pedal controller. The tests rely on it being the default assignment: holdMidiCc
// reads 64 on a rig that has learned nothing.
constexpr int sustain = 64;

using Events = std::vector<HoldRig::Event>;

juce::MemoryBlock savedState (CalmwickAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

TEST (HoldControl, ParameterPressActsAtTheBlockStart)
{
    HoldRig rig;
    // One block without a press comes first, so the press falls in the second block and the start
    // of that block is output sample 512.
    EXPECT_FALSE (rig.run());
    rig.set ("hold", 1.0f);
    EXPECT_TRUE (rig.run());
    EXPECT_EQ (rig.firstSoundingSample(), blockSize);

    rig.set ("hold", 0.0f);
    EXPECT_FALSE (rig.run());
}

TEST (HoldControl, PedalPressSoundsFromItsSample)
{
    // Covers both edges of the block: 0 has nothing before the press, 511 leaves a single sample
    // from it on. After one silent block, a press at 100 has to sound from 512 + 100 = 612.
    for (int position : { 0, 1, 100, 511 })
    {
        HoldRig rig;
        rig.run();
        EXPECT_TRUE (rig.run ({ HoldRig::cc (position, 1, sustain, 127) }));
        EXPECT_EQ (rig.firstSoundingSample(), blockSize + position) << position;
    }
}

TEST (HoldControl, PedalValuesFrom64PressAndUpTo63Release)
{
    const struct
    {
        int value;
        bool pressed;
    } cases[] = { { 127, true }, { 64, true }, { 63, false }, { 0, false } };

    for (const auto& c : cases)
    {
        // A fresh rig for each value, so pedal state left by the previous case cannot decide the
        // result.
        HoldRig rig;
        EXPECT_EQ (rig.run ({ HoldRig::cc (10, 1, sustain, c.value) }), c.pressed) << c.value;
    }

    // The cases above give 63 and 0 to a pedal that was never down, which only shows that they do
    // not press. Here 63 has to end a hold that 100 started.
    HoldRig rig;
    rig.run ({ HoldRig::cc (10, 1, sustain, 100) });
    EXPECT_FALSE (rig.run ({ HoldRig::cc (10, 1, sustain, 63) }));
}

TEST (HoldControl, EventsAtFirstAndLastSampleSplitTheBlockThere)
{
    // A press at 0 and a release at n - 1: stretches of 0, n - 1 and 1 samples.
    HoldRig released, held;
    released.run();
    held.run();
    released.run ({ HoldRig::cc (0, 1, sustain, 127), HoldRig::cc (blockSize - 1, 1, sustain, 0) });
    held.run ({ HoldRig::cc (0, 1, sustain, 127) });

    EXPECT_EQ (released.firstSoundingSample(), blockSize);
    // Both rigs get the same press, so their outputs have to agree until the release, at 512 + 511
    // = 1023, the last sample of the second block.
    EXPECT_EQ (firstDifference (released.output, held.output), 2 * blockSize - 1);
    EXPECT_FALSE (released.engagedAfterBlock.back());
}

TEST (HoldControl, EventsPastTheBlockEndActAtItsEnd)
{
    HoldRig rig;
    rig.run();
    // Position 812 lies beyond the 512 samples of the block. The hold is engaged by the time the
    // block returns, yet none of its samples sound: the first one that does is 1024, where the
    // third block starts.
    EXPECT_TRUE (rig.run ({ HoldRig::cc (blockSize + 300, 1, sustain, 127) }));
    rig.run();
    EXPECT_EQ (rig.firstSoundingSample(), 2 * blockSize);
}

TEST (HoldControl, OnlyTheSelectedChannelAndControllerCount)
{
    HoldRig rig;
    rig.set ("holdMidiChannel", 2.0f);
    // Wrong channel, then wrong controller, then All Notes Off on the wrong channel: none of them
    // may engage the hold, and -1 means that nothing has sounded so far.
    EXPECT_FALSE (rig.run ({ HoldRig::cc (100, 1, sustain, 127) }));
    EXPECT_FALSE (rig.run ({ HoldRig::cc (100, 2, sustain + 1, 127) }));
    EXPECT_FALSE (rig.run ({ HoldRig::cc (100, 1, 123, 0) }));
    EXPECT_EQ (rig.firstSoundingSample(), -1);

    EXPECT_TRUE (rig.run ({ HoldRig::cc (100, 2, sustain, 127) }));
    // Three silent blocks came before, so position 100 of the fourth is output sample 3 * 512 +
    // 100 = 1636.
    EXPECT_EQ (rig.firstSoundingSample(), 3 * blockSize + 100);

    // All Notes Off on another channel does not release channel 2's pedal.
    EXPECT_TRUE (rig.run ({ HoldRig::cc (5, 3, 123, 0) }));
}

TEST (HoldControl, WithAllChannelsEveryPedalMustLetGo)
{
    // The channel parameter stays at its default of 0, which takes all channels. Pedals have to be
    // tracked per channel: with one shared flag, the release on channel 1 would drop the hold
    // while channel 2's pedal is still down.
    HoldRig rig;
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 127), HoldRig::cc (20, 2, sustain, 127) }));
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 0) }));
    EXPECT_FALSE (rig.run ({ HoldRig::cc (10, 2, sustain, 0) }));
}

TEST (HoldControl, AllNotesOffAndAllSoundOffReleaseMidiAndLatchHolds)
{
    for (int controller : { 123, 120 })
    {
        SCOPED_TRACE (controller);

        // Momentary: the parameter keeps holding after the MIDI hold is cleared.
        HoldRig momentary;
        momentary.set ("hold", 1.0f);
        EXPECT_TRUE (momentary.run ({ HoldRig::cc (10, 1, sustain, 127) }));
        EXPECT_TRUE (momentary.run ({ HoldRig::cc (10, 1, controller, 0) }));
        // With the parameter let go, only a leftover pedal press could still hold, so this shows
        // that the controller did clear the MIDI side.
        momentary.set ("hold", 0.0f);
        EXPECT_FALSE (momentary.run());

        HoldRig pedalOnly;
        EXPECT_TRUE (pedalOnly.run ({ HoldRig::cc (10, 1, sustain, 127) }));
        EXPECT_FALSE (pedalOnly.run ({ HoldRig::cc (10, 1, controller, 0) }));
        // No pedal release comes in between: after the clear, a new 127 alone has to bring the
        // hold back.
        EXPECT_TRUE (pedalOnly.run ({ HoldRig::cc (10, 1, sustain, 127) }));

        // Latch: the latched hold goes off and the event itself never toggles it back on.
        HoldRig latch;
        latch.set ("mode", 1.0f);
        EXPECT_TRUE (latch.run ({ HoldRig::cc (10, 1, sustain, 127), HoldRig::cc (20, 1, sustain, 0) }));
        EXPECT_FALSE (latch.run ({ HoldRig::cc (10, 1, controller, 0) }));
        // An empty block more, in case a toggle would only show up one block later.
        EXPECT_FALSE (latch.run());

        // ...even while the parameter is still pressed.
        HoldRig latchedByParameter;
        latchedByParameter.set ("mode", 1.0f);
        latchedByParameter.set ("hold", 1.0f);
        EXPECT_TRUE (latchedByParameter.run());
        EXPECT_FALSE (latchedByParameter.run ({ HoldRig::cc (10, 1, controller, 0) }));
        // The parameter is still at 1. That steady level must not be taken for a new press now
        // that the latch is off.
        EXPECT_FALSE (latchedByParameter.run());
    }
}

TEST (HoldControl, LatchTogglesOncePerPressFromEitherSource)
{
    HoldRig rig;
    rig.set ("mode", 1.0f);

    // The steps run in order on one rig, each starting from the state the last one left. The
    // parameter and the pedal act as one combined press, which toggles only when it goes from both
    // up to either down. The last step starts from off and presses three times in one block, so it
    // goes on, off, on and ends engaged.
    const struct
    {
        float hold;
        Events events;
        bool engaged;
    } steps[] = {
        { 1.0f, {}, true }, // parameter press toggles on
        { 1.0f, {}, true }, // still pressed: no second toggle
        { 0.0f, {}, true }, // release keeps the latch
        { 1.0f, {}, false }, // next press toggles off
        { 0.0f, {}, false },
        { 0.0f, { HoldRig::cc (50, 1, sustain, 127) }, true }, // pedal press toggles on
        { 1.0f, {}, true }, // parameter pressed while the pedal is down: no toggle
        { 1.0f, { HoldRig::cc (50, 1, sustain, 0) }, true }, // pedal up, parameter still down
        { 0.0f, {}, true },
        { 0.0f, { HoldRig::cc (50, 1, sustain, 127), HoldRig::cc (60, 1, sustain, 0) }, false },
        { 0.0f,
          { HoldRig::cc (50, 1, sustain, 127),
            HoldRig::cc (60, 1, sustain, 0),
            HoldRig::cc (70, 1, sustain, 127),
            HoldRig::cc (80, 1, sustain, 0),
            HoldRig::cc (90, 1, sustain, 127) },
          true },
    };

    for (size_t index = 0; index < std::size (steps); ++index)
    {
        rig.set ("hold", steps[index].hold);
        EXPECT_EQ (rig.run (steps[index].events), steps[index].engaged) << "step " << index;
    }
}

TEST (HoldControl, SwitchingModeClearsTheLatch)
{
    HoldRig rig;
    rig.set ("mode", 1.0f);
    // Press and release leave the pedal up, so the latch alone carries the hold when the mode
    // changes.
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 127), HoldRig::cc (20, 1, sustain, 0) }));
    rig.set ("mode", 0.0f);
    EXPECT_FALSE (rig.run());

    // Into Latch with the pedal still down: latched on at once.
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 127) }));
    rig.set ("mode", 1.0f);
    EXPECT_TRUE (rig.run());
    // The pedal goes up and the hold stays, so it is the latch that carries it by now.
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 0) }));

    // Back to Momentary: the hold follows the press again.
    rig.set ("mode", 0.0f);
    EXPECT_FALSE (rig.run());
    rig.set ("hold", 1.0f);
    EXPECT_TRUE (rig.run());
}

TEST (HoldControl, ArmingLearnDropsThePedalHoldUntilThePedalIsPressedAgain)
{
    HoldRig rig;
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 127) }));

    rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
    // An empty block is enough: arming has to end the hold by itself, without any MIDI coming in.
    EXPECT_FALSE (rig.run());

    // The pedal movement used for learning never engages the hold.
    EXPECT_FALSE (rig.run ({ HoldRig::cc (10, 2, sustain, 0), HoldRig::cc (30, 2, sustain, 127) }));
    // This applies channel 2 with controller 64, captured from the first event, a release. The 127
    // after it left the pedal down, yet the hold stays off until another 127 arrives after the
    // tick.
    rig.processor.timerCallback();
    EXPECT_FALSE (rig.run());

    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 2, sustain, 127) }));
}

TEST (HoldControl, ArmingLearnSwitchesALatchedHoldOff)
{
    HoldRig rig;
    rig.set ("mode", 1.0f);
    // The pedal is up again before learning is armed, so it is the latch that arming has to clear
    // here, not a pedal press.
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 127), HoldRig::cc (20, 1, sustain, 0) }));
    rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
    EXPECT_FALSE (rig.run());
}

TEST (HoldControl, RestoringAStateDropsThePedalHold)
{
    HoldRig rig;
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 127) }));
    const auto state = savedState (rig.processor);
    // The state is the processor's own, so the assignment stays the same and the hold has to drop
    // because of the restore itself.
    rig.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (rig.run());
    EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, sustain, 127) }));
}

TEST (HoldControl, WithoutDirectMidiOnlyTheParameterHolds)
{
    // Two ways to turn direct MIDI off: no controller assigned (-1), or the switch itself at 0.
    const struct
    {
        const char* id;
        float value;
    } cases[] = { { "holdMidiCc", -1.0f }, { "directMidiEnabled", 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        HoldRig rig;
        rig.set (c.id, c.value);
        EXPECT_FALSE (rig.run ({ HoldRig::cc (10, 1, sustain, 127) }));
        rig.set ("hold", 1.0f);
        EXPECT_TRUE (rig.run ({ HoldRig::cc (10, 1, 123, 0) }));

        // Learning has to work even while direct MIDI is off. A capture is stored as channel * 128
        // + controller, so channel 4 with controller 12 gives 524; controllers stay below 128, so
        // both numbers can be read back from it.
        rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
        rig.run ({ HoldRig::cc (10, 4, 12, 127) });
        EXPECT_EQ (rig.processor.midiLearnState.load(), 4 * 128 + 12);
    }
}

TEST (HoldControl, MidiPassesThroughUntouched)
{
    HoldRig rig;
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    // The pedal press and the All Notes Off are messages the hold itself reacts to; it may read
    // them but not take them out of the buffer.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, sustain, 127), 3);
    midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 7);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 9);
    // processBlock works on the buffer in place, so the comparison needs a copy taken beforehand.
    const auto copy = midi;

    rig.processor.processBlock (buffer, midi);

    // Has to stop the test on a mismatch: the loop below ends on a alone, so with fewer events in
    // the copy b would run past its end.
    ASSERT_EQ (midi.getNumEvents(), copy.getNumEvents());
    for (auto a = midi.begin(), b = copy.begin(); a != midi.end(); ++a, ++b)
    {
        const auto x = *a;
        const auto y = *b;
        EXPECT_EQ (x.samplePosition, y.samplePosition);
        // The iterator hands out raw pointers; wrapping the bytes in memory blocks compares their
        // contents instead of their addresses.
        EXPECT_EQ (juce::MemoryBlock (x.data, (size_t) x.numBytes), juce::MemoryBlock (y.data, (size_t) y.numBytes));
    }
}

//==============================================================================
TEST (MidiLearn, CapturesTheFirstControllerAndAppliesItOnTheNextTick)
{
    // Controllers 120 to 127 are MIDI's channel mode messages, so 121 is passed over and the next
    // event is captured. 0 and 119 are the two ends of the range that can be learned. The value
    // does not matter: a release at 0 counts too.
    const struct
    {
        const char* name;
        Events events;
        int channel, controller;
    } cases[] = {
        { "a controller on channel 3", { HoldRig::cc (5, 3, 1, 127) }, 3, 1 },
        { "a pedal release", { HoldRig::cc (5, 1, sustain, 0) }, 1, sustain },
        { "120..127 skipped", { HoldRig::cc (5, 1, 121, 127), HoldRig::cc (6, 2, 7, 90) }, 2, 7 },
        { "first of two", { HoldRig::cc (5, 16, 119, 0), HoldRig::cc (6, 1, 11, 0) }, 16, 119 },
        { "controller 0", { HoldRig::cc (5, 9, 0, 0) }, 9, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HoldRig rig;
        rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
        EXPECT_FALSE (rig.run (c.events));
        // For channel 16 and controller 119 this is 16 * 128 + 119 = 2167.
        EXPECT_EQ (rig.processor.midiLearnState.load(), c.channel * 128 + c.controller);

        // Called directly, so the test does not have to wait for a running timer.
        rig.processor.timerCallback();

        EXPECT_EQ (rig.processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnIdle);
        EXPECT_EQ (rig.processor.holdMidiCcValue->load(), (float) c.controller);
        EXPECT_EQ (rig.processor.holdMidiChannelValue->load(), (float) c.channel);
        EXPECT_EQ (rig.processor.directMidiEnabledValue->load(), 1.0f);
    }
}

TEST (MidiLearn, OtherMessagesNeverCompleteALearn)
{
    HoldRig rig;
    rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
    rig.run ({ { 1, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
               { 2, juce::MidiMessage::noteOff (1, 60) },
               { 3, juce::MidiMessage::pitchWheel (1, 9000) },
               { 4, juce::MidiMessage::programChange (1, 5) },
               { 5, juce::MidiMessage::channelPressureChange (1, 40) },
               { 6, juce::MidiMessage::aftertouchChange (1, 60, 40) },
               { 7, juce::MidiMessage::controllerEvent (1, 127, 0) } });
    // A tick while still listening must neither end the learn nor write anything, so the
    // controller keeps its default of 64.
    rig.processor.timerCallback();

    EXPECT_EQ (rig.processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnListening);
    EXPECT_EQ (rig.processor.holdMidiCcValue->load(), 64.0f);
}

TEST (MidiLearn, CancelBeforeTheTickDiscardsTheCapture)
{
    HoldRig rig;
    rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
    rig.run ({ HoldRig::cc (5, 3, 1, 127) });
    // Overwrites the captured 3 * 128 + 1 = 385 before the tick can read it, so the parameters
    // keep their defaults.
    rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnIdle);
    rig.processor.timerCallback();

    EXPECT_EQ (rig.processor.holdMidiCcValue->load(), 64.0f);
    EXPECT_EQ (rig.processor.holdMidiChannelValue->load(), 0.0f);
}

TEST (MidiLearn, LoadingAStateEndsTheLearnAndItsAssignmentStands)
{
    CalmwickAudioProcessor other;
    // setValueNotifyingHost takes a value normalised to 0..1. The controller's range reaches down
    // to -1, so the parameter has to do the conversion; the channel runs from 0 to 16, and 5 / 16
    // is enough.
    other.parameters.getParameter ("holdMidiCc")
        ->setValueNotifyingHost (other.parameters.getParameter ("holdMidiCc")->convertTo0to1 (20.0f));
    other.parameters.getParameter ("holdMidiChannel")->setValueNotifyingHost (5.0f / 16.0f);
    const auto state = savedState (other);

    HoldRig rig;
    rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
    rig.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (rig.processor.midiLearnState.load(), CalmwickAudioProcessor::midiLearnIdle);

    // A learn still armed would capture this event, and the tick would then replace the loaded 20
    // and 5 with 1 and 3.
    EXPECT_FALSE (rig.run ({ HoldRig::cc (5, 3, 1, 127) }));
    rig.processor.timerCallback();
    EXPECT_EQ (rig.processor.holdMidiCcValue->load(), 20.0f);
    EXPECT_EQ (rig.processor.holdMidiChannelValue->load(), 5.0f);
    EXPECT_TRUE (rig.run ({ HoldRig::cc (5, 5, 20, 127) }));
}

TEST (MidiLearn, EachParameterIsWrittenInsideItsOwnGesture)
{
    // Logs values and gestures as text in one list, so a single comparison checks that each value
    // lies inside its gesture and that one gesture ends before the next begins.
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int index, float) override { log.add (juce::String (index) + " value"); }
        void parameterGestureChanged (int index, bool starting) override
        {
            log.add (juce::String (index) + (starting ? " begin" : " end"));
        }
        juce::StringArray log;
    };

    HoldRig rig;
    Recorder recorder;
    // Listens to all the parameters, so that a write to one that learning should leave alone would
    // show up in the log as well.
    for (auto* parameter : rig.processor.getParameters())
        parameter->addListener (&recorder);

    rig.processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
    rig.run ({ HoldRig::cc (5, 2, 30, 127) });
    rig.processor.timerCallback();

    // The recorder is declared after the rig and so is destroyed first; the parameters keep only a
    // pointer to it, which has to be gone by then.
    for (auto* parameter : rig.processor.getParameters())
        parameter->removeListener (&recorder);

    // holdMidiCc, holdMidiChannel and directMidiEnabled are parameters 6, 7 and 8.
    EXPECT_EQ (recorder.log,
               juce::StringArray ({ "6 begin", "6 value", "6 end", "7 begin", "7 value", "7 end", "8 begin", "8 value", "8 end" }));
}
