/*
 * Opens a host window on an X display and searches the window tree beneath a given window by size.
 */
#include "support/X11Windows.h"

namespace
{
// Xlib's default handler ends the process on an error; this one lets the call fail instead. It
// applies to the whole process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

HostWindow openHostWindow()
{
    // Has to come before other Xlib calls to make them usable from several threads.
    XInitThreads();
    XSetErrorHandler (ignoreXError);
    HostWindow host;
    host.display = XOpenDisplay (nullptr);

    if (host.display == nullptr)
        return host;

    host.window = XCreateSimpleWindow (host.display, DefaultRootWindow (host.display), 0, 0, 1200, 800, 0, 0, 0);
    XMapWindow (host.display, host.window);
    // Waits until the server has handled the requests, so the window exists before its id is
    // handed out.
    XSync (host.display, False);
    return host;
}

// Needs a host whose display did open.
void closeHostWindow (const HostWindow& host)
{
    XDestroyWindow (host.display, host.window);
    XCloseDisplay (host.display);
}

Window findWindowOfSize (Display* display, Window window, int width, int height)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    Window found = 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        int x = 0, y = 0;
        unsigned int childWidth = 0, childHeight = 0, border = 0, depth = 0;
        XGetGeometry (display, children[i], &root, &x, &y, &childWidth, &childHeight, &border, &depth);
        // Depth first: a child's whole subtree is searched before its next sibling, and the first
        // match ends the loop.
        found = ((int) childWidth == width && (int) childHeight == height) ? children[i]
                                                                           : findWindowOfSize (display, children[i], width, height);
    }

    XFree (children);
    return found;
}
