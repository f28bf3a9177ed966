#pragma once

#include <X11/Xlib.h>

// For the suites that look for a plug-in's editor inside a host window of their own.

// The display opened as a GUI program opens it (threads on, harmless errors under a bare X server
// ignored), with a mapped 1200 x 800 window of the host's on it; display is null without a server.
struct HostWindow
{
    Display* display = nullptr;
    Window window = 0;
};

HostWindow openHostWindow();
void closeHostWindow (const HostWindow& host);

// A window of this size anywhere below the given one, or 0.
Window findWindowOfSize (Display* display, Window window, int width, int height);
