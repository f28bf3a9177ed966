#pragma once

#include "clap/ClapMessageLoop.h"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The processor's editor embedded in a CLAP host's X11 window. While it is open, JUCE's message
// loop runs on the host's main thread from the host's timer. Sizes are in the editor's pixels;
// the host's drags are kept within the editor's own limits.
class ClapEditor : private juce::Component
{
public:
    // Whether the host can run an editor: its timer drives the message loop.
    static bool canRunWith (const clap_host_t& host);

    ClapEditor (juce::AudioProcessor& processor, const clap_host_t& host);
    ~ClapEditor() override;

    ClapEditor (const ClapEditor&) = delete;
    ClapEditor& operator= (const ClapEditor&) = delete;

    bool getSize (std::uint32_t& width, std::uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    bool adjustSize (std::uint32_t& width, std::uint32_t& height) const;
    bool resize (std::uint32_t width, std::uint32_t height);
    bool setParent (const clap_window_t& window);
    bool show();
    bool hide();

    void onTimer (clap_id timerId);

private:
    void childBoundsChanged (juce::Component* child) override;
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // First in, last out: the editor is made and deleted on the thread the host drives.
    ClapMessageLoop::HostDriven messageLoop;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimer = nullptr;
    clap_id timer = CLAP_INVALID_ID;

    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool sizingFromHost = false;
};
