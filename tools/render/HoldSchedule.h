#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// When the hold is pressed: spans in seconds that drive the plug-in's `hold`
// parameter, and control changes read from a standard MIDI file (a recorded
// sustain pedal), turned into events at sample positions for a given rate.
class HoldSchedule
{
public:
    struct Span
    {
        double start = 0.0;
        double end = 0.0;
    };

    struct Event
    {
        juce::int64 samplePosition = 0;
        // Either a new value of the hold parameter or a MIDI message.
        bool isHoldChange = false;
        bool holdOn = false;
        juce::MidiMessage message;
    };

    // "START:END" in seconds, with END after START.
    static std::optional<Span> parseSpan (const juce::String& text, juce::String& error);

    void addSpan (Span span);
    void addControlChange (double seconds, int channel, int controller, int value);
    // Every control change of every track, with the file's tempo map applied.
    bool addMidiFile (const juce::File& file, juce::String& error);

    bool isEmpty() const noexcept { return spans.empty() && controlChanges.empty(); }
    bool hasSpans() const noexcept { return ! spans.empty(); }
    double getLastEventSeconds() const noexcept;

    // In time order; at one position, hold changes come before MIDI.
    std::vector<Event> getEvents (double sampleRate) const;

    // Where the hold is pressed, by the spans or by the given controller on any
    // channel (-1 for none), for marking on a picture; an open press ends at endSeconds.
    std::vector<Span> getPressedSpans (int holdController, double endSeconds) const;

private:
    struct ControlChange
    {
        double seconds = 0.0;
        int channel = 1;
        int controller = 0;
        int value = 0;
    };

    std::vector<Span> spans; // sorted, none overlapping
    std::vector<ControlChange> controlChanges; // sorted by time
};
