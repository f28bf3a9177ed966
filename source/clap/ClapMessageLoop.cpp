/*
 * Holds JUCE's Linux message thread and its host-driven event loop through shared, counted
 * pointers, so that several instances use one of each, made for the first holder and destroyed
 * with the last.
 */
#include "clap/ClapMessageLoop.h"

// JUCE's Linux message thread needs its X11 window system declared.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

// Defined here so that the header needs no JUCE or X11 includes.
struct ClapMessageLoop::Thread
{
    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;
};

struct ClapMessageLoop::HostDriven::Loop
{
    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
};

ClapMessageLoop::ClapMessageLoop() :
    thread (std::make_unique<Thread>())
{
}

ClapMessageLoop::~ClapMessageLoop() = default;

ClapMessageLoop::HostDriven::HostDriven() :
    loop (std::make_unique<Loop>())
{
}

ClapMessageLoop::HostDriven::~HostDriven() = default;

void ClapMessageLoop::HostDriven::dispatchPendingMessages() { loop->eventLoop->processPendingEvents(); }
