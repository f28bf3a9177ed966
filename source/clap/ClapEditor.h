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
class ClapEditor
{
public:
    // Whether the host can run an editor: its timer drives the message loop.
    static bool canRunWith (const clap_host_t& host);

    ClapEditor (juce::AudioProcessor& processor, const clap_host_t& host);
    ~ClapEditor();

    ClapEditor (const ClapEditor&) = delete;
    ClapEditor& operator= (const ClapEditor&) = delete;

    // Whether the editor was made and the host's timer runs its message loop.
    bool isRunning() const { return editor != nullptr && timer != CLAP_INVALID_ID; }

    bool getSize (std::uint32_t& width, std::uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    bool adjustSize (std::uint32_t& width, std::uint32_t& height) const;
    bool resize (std::uint32_t width, std::uint32_t height);
    bool setParent (const clap_window_t& parent);
    bool show();
    bool hide();

    void onTimer (clap_id timerId);

private:
    // The window inside the host's: it holds the editor and follows the editor's own resizing.
    class Window : public juce::Component
    {
    public:
        explicit Window (ClapEditor& owner) :
            editorOwner (owner)
        {
        }

        void childBoundsChanged (juce::Component* child) override;
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    private:
        ClapEditor& editorOwner;
    };

    void followEditorSize();

    // First in, last out: every window is made and deleted while the host's thread runs the loop.
    ClapMessageLoop::HostDriven messageLoop;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimer = nullptr;
    clap_id timer = CLAP_INVALID_ID;

    juce::AudioProcessor& processor;
    Window window { *this };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool sizingFromHost = false;
};
