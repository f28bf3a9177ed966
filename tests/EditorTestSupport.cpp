#include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

// JUCE installs this for its own applications only. Under a bare X server without a window
// manager, some window properties name atoms that do not exist, and Xlib's default handler
// would end the test run.
void ignoreXErrors() { XSetErrorHandler (ignoreXError); }
