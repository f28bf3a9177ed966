/*
 * Collects hold presses from two sources, spans in seconds and MIDI control changes, and turns
 * them into sample events or pressed spans. Both lists are kept in time order as entries are
 * added: mergedWith sorts and joins spans, addControlChange inserts at the right place. The
 * queries rely on that order, getLastEventSeconds by looking only at the last entries and
 * getPressedSpans by replaying the changes from first to last. Times stay in seconds until
 * getEvents is given a sample rate.
 */
#include "HoldSchedule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr int allSoundOffController = 120;
constexpr int allNotesOffController = 123;

// Takes digits and at most one point, so a sign or an exponent is refused and a parsed time cannot
// be negative.
std::optional<double> readSeconds (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.") || trimmed.indexOfChar ('.') != trimmed.lastIndexOfChar ('.'))
        return std::nullopt;

    return trimmed.getDoubleValue();
}

juce::int64 toSamples (double seconds, double sampleRate) { return (juce::int64) std::llround (seconds * sampleRate); }

// JUCE divides by the header's time division to turn ticks into seconds, and leaves ticks as
// seconds when the division is zero: zero ticks a quarter note or a frame, in a damaged header,
// puts every event at the wrong or an infinite time.
bool hasTimeDivision (const juce::MidiFile& midiFile)
{
    // A negative division counts frames, with the ticks per frame in its low byte: -6360 is
    // 0xe728, which gives 0x28, or 40 ticks.
    const auto division = midiFile.getTimeFormat();
    return division > 0 || (division < 0 && (division & 0xff) != 0);
}

// Returns the spans sorted and joined where they overlap or touch: 1 to 3 with 2 to 5 gives 1 to
// 5, and 1 to 2 with 2 to 3 gives 1 to 3.
std::vector<HoldSchedule::Span> mergedWith (std::vector<HoldSchedule::Span> spans, HoldSchedule::Span span)
{
    spans.push_back (span);
    std::sort (spans.begin(), spans.end(), [] (const auto& a, const auto& b) { return a.start < b.start; });

    std::vector<HoldSchedule::Span> merged;

    for (const auto& next : spans)
    {
        // The later end wins, since the next span may lie wholly inside the one before it.
        if (! merged.empty() && next.start <= merged.back().end)
            merged.back().end = std::max (merged.back().end, next.end);
        else
            merged.push_back (next);
    }

    return merged;
}
} // namespace

std::optional<HoldSchedule::Span> HoldSchedule::parseSpan (const juce::String& text, juce::String& error)
{
    const auto start = readSeconds (text.upToFirstOccurrenceOf (":", false, false));
    // A second colon stays in this part, where readSeconds refuses it, so 1:2:3 is an error.
    const auto end = readSeconds (text.fromFirstOccurrenceOf (":", false, false));

    if (! text.containsChar (':') || ! start.has_value() || ! end.has_value())
    {
        error = "'" + text + "' is not START:END in seconds, such as 1.0:3.5";
        return std::nullopt;
    }

    if (*end <= *start)
    {
        error = "'" + text + "' ends before it starts";
        return std::nullopt;
    }

    return Span { *start, *end };
}

void HoldSchedule::addSpan (Span span) { spans = mergedWith (std::move (spans), span); }

void HoldSchedule::addControlChange (double seconds, int channel, int controller, int value)
{
    const ControlChange change { std::max (0.0, seconds), channel, controller, value };
    // Goes after changes at the same time, so a press and release sharing a timestamp keep the
    // order they were added in.
    const auto after = std::upper_bound (controlChanges.begin(),
                                         controlChanges.end(),
                                         change.seconds,
                                         [] (double time, const ControlChange& existing) { return time < existing.seconds; });
    controlChanges.insert (after, change);
}

bool HoldSchedule::addMidiFile (const juce::File& file, juce::String& error)
{
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        error = "could not open the MIDI file " + file.getFullPathName();
        return false;
    }

    juce::MidiFile midiFile;

    if (! midiFile.readFrom (stream, true))
    {
        error = file.getFullPathName() + " is not a standard MIDI file";
        return false;
    }

    if (! hasTimeDivision (midiFile))
    {
        error = file.getFullPathName() + " is not a standard MIDI file: its time division is zero";
        return false;
    }

    midiFile.convertTimestampTicksToSeconds();

    // Tracks are read one after another, and addControlChange interleaves them by time. All the
    // checks come before this, so a file that fails adds nothing.
    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        for (const auto* holder : *midiFile.getTrack (track))
            if (holder->message.isController())
                addControlChange (holder->message.getTimeStamp(),
                                  holder->message.getChannel(),
                                  holder->message.getControllerNumber(),
                                  holder->message.getControllerValue());

    return true;
}

double HoldSchedule::getLastEventSeconds() const noexcept
{
    // Joined spans have rising ends as well as rising starts, so the last one ends latest.
    const auto lastSpan = spans.empty() ? 0.0 : spans.back().end;
    const auto lastChange = controlChanges.empty() ? 0.0 : controlChanges.back().seconds;
    return std::max (lastSpan, lastChange);
}

std::vector<HoldSchedule::Event> HoldSchedule::getEvents (double sampleRate) const
{
    std::vector<Event> events;

    for (const auto& span : spans)
    {
        events.push_back ({ toSamples (span.start, sampleRate), true, true, {} });
        events.push_back ({ toSamples (span.end, sampleRate), true, false, {} });
    }

    for (const auto& change : controlChanges)
        events.push_back ({ toSamples (change.seconds, sampleRate),
                            false,
                            false,
                            juce::MidiMessage::controllerEvent (change.channel, change.controller, change.value) });

    // Stable, because spans were pushed before the control changes and each press before its
    // release; events that round to the same sample must keep that order.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.samplePosition < b.samplePosition; });
    return events;
}

// Replays the control changes with one bit per channel in channelsDown, and merges each press
// found into a copy of the spans. The hold counts as pressed while any bit is set.
std::vector<HoldSchedule::Span> HoldSchedule::getPressedSpans (int holdController, double endSeconds) const
{
    auto pressed = spans;
    std::uint32_t channelsDown = 0;
    double pressStart = 0.0;

    for (const auto& change : controlChanges)
    {
        const bool releasesAll = change.controller == allSoundOffController || change.controller == allNotesOffController;

        if (holdController < 0 || (change.controller != holdController && ! releasesAll))
            continue;

        const auto wasDown = channelsDown != 0;
        const auto bit = std::uint32_t { 1 } << (change.channel - 1);

        // An all-off message clears every channel, whichever one it came on. Otherwise 64 and
        // above is down, as usual for a MIDI pedal.
        if (releasesAll)
            channelsDown = 0;
        else if (change.value >= 64)
            channelsDown |= bit;
        else
            channelsDown &= ~bit;

        // Only the first channel down and the last one up count: channel 1 down from 1.0 to 2.0
        // and channel 2 from 1.5 to 3.0 give one press from 1.0 to 3.0.
        if (! wasDown && channelsDown != 0)
            pressStart = change.seconds;
        else if (wasDown && channelsDown == 0)
            pressed = mergedWith (std::move (pressed), { pressStart, change.seconds });
    }

    // A press still open that began at or after endSeconds is left out, as it would have no
    // length.
    if (channelsDown != 0 && endSeconds > pressStart)
        pressed = mergedWith (std::move (pressed), { pressStart, endSeconds });

    return pressed;
}
