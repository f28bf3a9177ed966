#pragma once

#include <memory>

// JUCE's message loop for a plug-in inside a CLAP host on Linux. While an instance lives, JUCE's
// own message thread runs the loop (timers, the processor's MIDI learn); while an editor is open,
// the host's main thread takes it over and the host's timer drives it, as JUCE's LV2 and VST3
// clients hand it to their host's run loop, so that the editor lives on the thread the host calls.
class ClapMessageLoop
{
public:
    ClapMessageLoop();
    ~ClapMessageLoop();

    ClapMessageLoop (const ClapMessageLoop&) = delete;
    ClapMessageLoop& operator= (const ClapMessageLoop&) = delete;

    // Held while an editor is open: the calling (host main) thread is JUCE's message thread.
    class HostDriven
    {
    public:
        HostDriven();
        ~HostDriven();

        HostDriven (const HostDriven&) = delete;
        HostDriven& operator= (const HostDriven&) = delete;

        // Runs every message and window event waiting, then returns; called from the host's timer.
        void dispatchPendingMessages();

    private:
        struct Loop;
        std::unique_ptr<Loop> loop;
    };

private:
    struct Thread;
    std::unique_ptr<Thread> thread;
};
