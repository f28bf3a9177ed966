/*
 * Shows the plug-in's editor on the X screen, lets it paint, and copies its pixels into a PNG.
 * capture uses two X clients: JUCE puts up the editor's window, while a display connection opened
 * here reads the root window back. The editor has to stay on the desktop until readScreen has
 * returned. Each step that fails sets error and ends the capture.
 */
#include "EditorSnapshot.h"

#include "PngFile.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// Long enough for the plug-in's window to be mapped, laid out and painted.
constexpr int settleMilliseconds = 1500;

int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Extracts one colour from a pixel and scales it to 0 to 255, whatever the width of its field. For
// the mask 0xf800 the shift is 11 and the maximum 31, so a field of 16 reads as 16 * 255 / 31 =
// 131.
struct ChannelMask
{
    explicit ChannelMask (unsigned long maskToUse) :
        mask (maskToUse)
    {
        // A zero mask has no set bit to stop at, so it is tested first; its maximum stays 0 and
        // read then returns 0 rather than dividing by it.
        while (mask != 0 && ((mask >> shift) & 1) == 0)
            ++shift;

        maximum = mask >> shift;
    }

    juce::uint8 read (unsigned long pixel) const noexcept
    {
        return maximum == 0 ? 0 : (juce::uint8) (((pixel & mask) >> shift) * 255 / maximum);
    }

    unsigned long mask;
    int shift = 0;
    unsigned long maximum = 0;
};

// The screen's pixels over area, or an invalid image.
juce::Image readScreen (Display* display, juce::Rectangle<int> area, juce::String& error)
{
    const auto screen = DefaultScreen (display);
    auto* visual = DefaultVisual (display, screen);

    // On a palette screen the masks are zero and a pixel is an index, which ChannelMask could not
    // turn into a colour.
    if (visual->red_mask == 0 || DefaultDepth (display, screen) < 15)
    {
        error = "the X screen needs true colour (run Xvfb with -screen 0 1280x1024x24)";
        return {};
    }

    // The area must lie inside the screen, or the X server refuses the request; capture checks
    // that before it calls.
    auto* shot = XGetImage (display,
                            RootWindow (display, screen),
                            area.getX(),
                            area.getY(),
                            (unsigned int) area.getWidth(),
                            (unsigned int) area.getHeight(),
                            AllPlanes,
                            ZPixmap);

    if (shot == nullptr)
    {
        error = "could not read the screen";
        return {};
    }

    const ChannelMask red (visual->red_mask), green (visual->green_mask), blue (visual->blue_mask);
    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (shot, x, y);
            pixels.setPixelColour (x, y, juce::Colour (red.read (pixel), green.read (pixel), blue.read (pixel)));
        }
    }

    XDestroyImage (shot);
    return picture;
}

} // namespace

void EditorSnapshot::prepareX11()
{
    XInitThreads();
    XSetErrorHandler (ignoreXError);
}

bool EditorSnapshot::capture (juce::AudioPluginInstance& plugin, const juce::File& pngFile, juce::String& error)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        error = "the editor snapshot needs an X display: run under xvfb-run -a -s \"-screen 0 1280x1024x24\"";
        return false;
    }

    // Declared before the editor, so it is closed only after the editor has been destroyed.
    std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
    {
        error = "cannot open the X display " + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        return false;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorAndMakeActive());

    if (editor == nullptr)
    {
        error = "the plug-in has no editor";
        return false;
    }

    // Under a bare X server there is no window manager: the window goes where it is put.
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // The window is painted by messages handled on this thread, so the loop has to run here; a
    // plain sleep would leave it blank.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (settleMilliseconds);

    const auto screen = DefaultScreen (display.get());
    const juce::Rectangle<int> screenArea (DisplayWidth (display.get(), screen), DisplayHeight (display.get(), screen));
    const auto editorArea = editor->getScreenBounds();

    if (! screenArea.contains (editorArea))
    {
        error = "the editor (" + juce::String (editorArea.getWidth()) + " x " + juce::String (editorArea.getHeight())
                + ") does not fit on the X screen";
        return false;
    }

    const auto picture = readScreen (display.get(), editorArea, error);
    editor->removeFromDesktop();

    return picture.isValid() && PngFile::write (picture, pngFile, error);
}
