#include "ClapCalmwick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include "support/X11Windows.h"

#include <X11/Xatom.h>

// The editor as a CLAP host opens it: embedded in a window of the host's, sized and resized
// within the editor's limits, and its message loop run by the host's timer.
namespace
{
// What a host's main loop does between its timer's calls: the display's events, a short wait;
// for a fifth of a second, or until the condition holds (at most five seconds, on a busy machine).
void runHostLoop (ClapCalmwick& calmwick, Display* display, const std::function<bool()>& done = nullptr)
{
    for (int tick = 0; tick < (done != nullptr ? 500 : 20) && (done == nullptr || ! done()); ++tick)
    {
        calmwick.runTimers();
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

// The X server's clock, read from the event that a property change on our own window brings.
Time serverTime (Display* display, Window own)
{
    XSelectInput (display, own, PropertyChangeMask);
    const auto property = XInternAtom (display, "CALMWICK_TEST_TIME", False);
    XChangeProperty (display, own, property, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event {};
    XWindowEvent (display, own, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// A click of the first button there, the pointer first moved there, as JUCE asks the display
// where it is, and stamped with the server's time, as JUCE orders events by it.
void sendButton (Display* display, Window own, Window window, int type, int x, int y)
{
    XWarpPointer (display, 0, window, 0, 0, 0, 0, x, y);
    const auto time = serverTime (display, own);
    XEvent event {};
    event.xbutton.type = type;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow (display);
    event.xbutton.time = time;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    event.xbutton.same_screen = True;
    XSendEvent (display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    XFlush (display);
}

struct Size
{
    std::uint32_t width = 0, height = 0;
    bool operator== (const Size& other) const { return width == other.width && height == other.height; }
};

std::ostream& operator<< (std::ostream& stream, const Size& size) { return stream << size.width << " x " << size.height; }
} // namespace

TEST (ClapEditor, OpensInTheHostsWindowResizesWithinItsLimitsAndCloses)
{
    const auto host = openHostWindow();
    auto* display = host.display;
    const auto hostWindow = host.window;
    ASSERT_NE (display, nullptr) << "no X display: run under xvfb-run";

    std::string error;
    auto calmwick = ClapCalmwick::create (48000.0, 512, error);
    ASSERT_NE (calmwick, nullptr) << error;
    const auto& plugin = calmwick->plugin();
    const auto* gui = calmwick->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);

    EXPECT_TRUE (gui->is_api_supported (&plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (&plugin, CLAP_WINDOW_API_X11, true)) << "embedded only";
    EXPECT_FALSE (gui->is_api_supported (&plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (&plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);

    ASSERT_TRUE (gui->create (&plugin, CLAP_WINDOW_API_X11, false));
    Size size;
    ASSERT_TRUE (gui->get_size (&plugin, &size.width, &size.height));
    EXPECT_EQ (size, (Size { 760, 480 }));

    // Resizable between 570 x 420 and 1000 x 640, in any proportion.
    ASSERT_TRUE (gui->can_resize (&plugin));
    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (&plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_FALSE (hints.preserve_aspect_ratio);

    for (const auto& [asked, adjusted] : { std::pair { Size { 2000, 2000 }, Size { 1000, 640 } },
                                           std::pair { Size { 10, 10 }, Size { 570, 420 } },
                                           std::pair { Size { 900, 560 }, Size { 900, 560 } },
                                           std::pair { Size { 600, 630 }, Size { 600, 630 } } })
    {
        auto result = asked;
        ASSERT_TRUE (gui->adjust_size (&plugin, &result.width, &result.height));
        EXPECT_EQ (result, adjusted) << "asked " << asked;
    }

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = hostWindow;
    ASSERT_TRUE (gui->set_parent (&plugin, &window));
    ASSERT_TRUE (gui->show (&plugin));
    runHostLoop (*calmwick, display);

    const auto editorWindow = findWindowOfSize (display, hostWindow, 760, 480);
    ASSERT_NE (editorWindow, 0u) << "no 760 x 480 window inside the host's";

    // The hold button, in the middle of the hold panel at this size, pressed and let go: the host
    // hears the plug-in's own change, inside its gesture.
    const int holdX = 166, holdY = 247;
    sendButton (display, hostWindow, editorWindow, ButtonPress, holdX, holdY);
    runHostLoop (*calmwick, display, [&] { return calmwick->value ("hold") == 1.0; });
    EXPECT_EQ (calmwick->value ("hold"), 1.0) << "held while pressed";
    sendButton (display, hostWindow, editorWindow, ButtonRelease, holdX, holdY);
    runHostLoop (*calmwick, display, [&] { return calmwick->value ("hold") == 0.0; });
    EXPECT_EQ (calmwick->value ("hold"), 0.0);
    EXPECT_GT (calmwick->flushRequests(), 0) << "the plug-in asks to be heard";

    calmwick->flush();
    const auto events = calmwick->takeOutputEvents();
    const auto holdId = ClapCalmwick::idOf ("hold");
    ASSERT_GE (events.size(), 4u);
    EXPECT_EQ (events.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (events.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    std::vector<double> values;

    for (const auto& event : events)
    {
        EXPECT_EQ (event.id, holdId);

        if (event.type == CLAP_EVENT_PARAM_VALUE)
            values.push_back (event.value);
    }

    EXPECT_EQ (values, (std::vector<double> { 1.0, 0.0 }));

    // MIDI learn, armed with the Learn button in the MIDI row: the first controller moved (1, on
    // channel 3) becomes the hold's, and the host hears the three settings, each in its gesture.
    calmwick->queueValue (0, "directMidiEnabled", 0.0);
    calmwick->flush();
    const int learnX = 236, learnY = 422;
    sendButton (display, hostWindow, editorWindow, ButtonPress, learnX, learnY);
    sendButton (display, hostWindow, editorWindow, ButtonRelease, learnX, learnY);
    runHostLoop (*calmwick, display);

    ClapCalmwick::Signal silence (2, std::vector<float> (512, 0.0f)), processed = silence;
    calmwick->queueControlChange (100, 3, 1, 127);
    calmwick->process (silence, processed, 0, 512);
    runHostLoop (*calmwick, display, [&] { return calmwick->value ("directMidiEnabled") == 1.0; });
    EXPECT_EQ (calmwick->value ("holdMidiCc"), 1.0);
    EXPECT_EQ (calmwick->value ("holdMidiChannel"), 3.0);
    EXPECT_EQ (calmwick->value ("directMidiEnabled"), 1.0);

    calmwick->flush();
    std::vector<std::tuple<std::uint16_t, clap_id, double>> learned;

    for (const auto& event : calmwick->takeOutputEvents())
        learned.emplace_back (event.type, event.id, event.value);

    std::vector<std::tuple<std::uint16_t, clap_id, double>> expected;

    for (const auto& [id, value] :
         { std::pair { "holdMidiCc", 1.0 }, std::pair { "holdMidiChannel", 3.0 }, std::pair { "directMidiEnabled", 1.0 } })
    {
        expected.emplace_back (CLAP_EVENT_PARAM_GESTURE_BEGIN, ClapCalmwick::idOf (id), 0.0);
        expected.emplace_back (CLAP_EVENT_PARAM_VALUE, ClapCalmwick::idOf (id), value);
        expected.emplace_back (CLAP_EVENT_PARAM_GESTURE_END, ClapCalmwick::idOf (id), 0.0);
    }

    EXPECT_EQ (learned, expected);

    // The host resizes; the editor's window follows.
    ASSERT_TRUE (gui->set_size (&plugin, 900, 560));
    runHostLoop (*calmwick, display);
    ASSERT_TRUE (gui->get_size (&plugin, &size.width, &size.height));
    EXPECT_EQ (size, (Size { 900, 560 }));
    EXPECT_NE (findWindowOfSize (display, hostWindow, 900, 560), 0u);
    EXPECT_TRUE (calmwick->resizeRequests().empty()) << "a size the host set is not asked back";

    ASSERT_TRUE (gui->hide (&plugin));
    gui->destroy (&plugin);
    XSync (display, False);
    EXPECT_EQ (findWindowOfSize (display, hostWindow, 900, 560), 0u) << "the editor's window outlived it";
    EXPECT_EQ (calmwick->runTimers(), 0) << "its timer went with it";

    // The plug-in plays on after its editor has closed.
    ClapCalmwick::Signal input (2, std::vector<float> (512, 0.25f)), output = input;
    calmwick->process (input, output, 0, 512);
    EXPECT_FLOAT_EQ (output[0][511], 0.25f);

    calmwick.reset();
    closeHostWindow (host);
}

// Without a timer of the host's, nothing would run the editor's message loop on the host's thread.
TEST (ClapEditor, IsOfferedOnlyToHostsWithATimer)
{
    std::string error;
    auto calmwick = ClapCalmwick::create (48000.0, 512, error, false);
    ASSERT_NE (calmwick, nullptr) << error;
    const auto* gui = calmwick->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);

    EXPECT_FALSE (gui->is_api_supported (&calmwick->plugin(), CLAP_WINDOW_API_X11, false));
    const char* api = nullptr;
    bool floating = false;
    EXPECT_FALSE (gui->get_preferred_api (&calmwick->plugin(), &api, &floating)) << "no API to prefer";
    EXPECT_FALSE (gui->create (&calmwick->plugin(), CLAP_WINDOW_API_X11, false));
    Size size;
    EXPECT_FALSE (gui->get_size (&calmwick->plugin(), &size.width, &size.height));
}
