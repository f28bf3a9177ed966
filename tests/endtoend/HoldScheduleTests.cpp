/*
 * Checks how hold spans and MIDI controller changes, given in seconds, become sample-stamped
 * events and marked spans. The tests work on the schedule alone, with no plug-in and no audio.
 * They cover the parsing of span text, then the merging and ordering of events at a given sample
 * rate, and last the stretches during which a pedal counts as pressed.
 */
#include "HoldSchedule.h"

#include <gtest/gtest.h>

TEST (HoldSchedule, ReadsSpansInSeconds)
{
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        { "1.0:3.5", true }, { " 0 : 2 ", true }, { "0.25:0.5", true }, { "3:1", false }, { "2:2", false },    { "1.0", false },
        { "a:b", false },    { "-1:2", false },   { "1:2:3", false },   { ":2", false },  { "1..2:3", false },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        // A valid span has to leave error empty and a refused one has to fill it, so both answers
        // are checked against the same flag.
        const auto span = HoldSchedule::parseSpan (c.text, error);
        EXPECT_EQ (span.has_value(), c.valid) << c.text;
        EXPECT_EQ (error.isEmpty(), c.valid) << c.text << ": " << error;
    }
}

TEST (HoldSchedule, MergesOverlappingSpansIntoOnePress)
{
    HoldSchedule schedule;
    schedule.addSpan ({ 2.0, 4.0 });
    schedule.addSpan ({ 1.0, 3.0 });
    // Starts exactly where the merged 1 to 4 span ends. Touching counts as overlapping, so one
    // press runs from 1 to 5 and no release is sent at 4.
    schedule.addSpan ({ 4.0, 5.0 });
    schedule.addSpan ({ 7.0, 8.0 });

    // At 1000 samples a second, a time of 5.0 s is simply sample 5000.
    const auto events = schedule.getEvents (1000.0);
    ASSERT_EQ (events.size(), 4u);
    const std::pair<juce::int64, bool> expected[] = { { 1000, true }, { 5000, false }, { 7000, true }, { 8000, false } };

    for (size_t index = 0; index < events.size(); ++index)
    {
        EXPECT_TRUE (events[index].isHoldChange);
        EXPECT_EQ (events[index].samplePosition, expected[index].first);
        EXPECT_EQ (events[index].holdOn, expected[index].second);
    }
}

TEST (HoldSchedule, PutsEventsOnTheirSampleInTimeOrder)
{
    HoldSchedule schedule;
    schedule.addControlChange (0.5, 1, 64, 0);
    schedule.addControlChange (0.25, 1, 64, 127);
    schedule.addSpan ({ 0.25, 1.0 });

    const auto events = schedule.getEvents (48000.0);
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0].samplePosition, 12000);
    EXPECT_TRUE (events[0].isHoldChange) << "at one sample the hold change comes first";
    EXPECT_EQ (events[1].samplePosition, 12000);
    EXPECT_EQ (events[1].message.getControllerValue(), 127);
    EXPECT_EQ (events[2].samplePosition, 24000);
    EXPECT_EQ (events[3].samplePosition, 48000);
}

TEST (HoldSchedule, MarksPedalPressesUntilEveryChannelLetsGo)
{
    HoldSchedule schedule;
    schedule.addControlChange (1.0, 1, 64, 127);
    schedule.addControlChange (1.5, 2, 64, 100);
    schedule.addControlChange (2.0, 1, 64, 0);
    // A value of 63 lets go where 100 pressed. Channel 1 already let go at 2.0, so the first span
    // ends here at 3.0.
    schedule.addControlChange (3.0, 2, 64, 63);
    schedule.addControlChange (3.5, 1, 1, 127); // another controller
    schedule.addControlChange (4.0, 3, 64, 127);
    schedule.addControlChange (4.5, 3, 123, 0); // all notes off
    schedule.addControlChange (6.0, 1, 64, 127);

    // The last press is never released, so its span is closed at the 9.0 passed in.
    const auto spans = schedule.getPressedSpans (64, 9.0);
    ASSERT_EQ (spans.size(), 3u);
    EXPECT_EQ (spans[0].start, 1.0);
    EXPECT_EQ (spans[0].end, 3.0);
    EXPECT_EQ (spans[1].start, 4.0);
    EXPECT_EQ (spans[1].end, 4.5);
    EXPECT_EQ (spans[2].start, 6.0);
    EXPECT_EQ (spans[2].end, 9.0);

    EXPECT_TRUE (schedule.getPressedSpans (-1, 9.0).empty()) << "no marks when MIDI does not drive the hold";
}
