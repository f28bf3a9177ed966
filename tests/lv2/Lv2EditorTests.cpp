#include "Lv2Calmwick.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include "support/X11Windows.h"

// The editor as an LV2 host opens it: the X11 UI the bundle describes, made inside a window of
// the host's, with instance access to the running plug-in, and driven by the host's idle calls.
namespace
{
struct HostResize
{
    int width = 0, height = 0;

    static int resize (LV2UI_Feature_Handle handle, int width, int height)
    {
        auto& self = *static_cast<HostResize*> (handle);
        self.width = width;
        self.height = height;
        return 0;
    }
};

void ignoreWrites (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}

std::string filePathOf (const LilvNode* uri)
{
    char* path = lilv_file_uri_parse (lilv_node_as_uri (uri), nullptr);
    const std::string result = path != nullptr ? path : "";
    lilv_free (path);
    return result;
}

} // namespace

TEST (Lv2Editor, OpensInTheHostsWindowAtItsSizeAndCloses)
{
    const auto host = openHostWindow();
    auto* display = host.display;
    const auto hostWindow = host.window;
    ASSERT_NE (display, nullptr) << "no X display: run under xvfb-run";

    std::string error;
    auto calmwick = Lv2Calmwick::create (48000.0, 512, error);
    ASSERT_NE (calmwick, nullptr) << error;

    auto& world = Lv2Calmwick::World::get();
    auto* uis = lilv_plugin_get_uis (world.plugin());
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    const auto binary = filePathOf (lilv_ui_get_binary_uri (ui));
    const auto bundle = filePathOf (lilv_ui_get_bundle_uri (ui));
    lilv_uis_free (uis);

    auto* library = dlopen (binary.c_str(), RTLD_NOW);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto descriptorOf = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (descriptorOf, nullptr);
    const auto* descriptor = descriptorOf (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->URI, "urn:orrindale:calmwick:UI");

    HostResize hostResize;
    LV2UI_Resize resize { &hostResize, HostResize::resize };
    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (hostWindow) };
    const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (calmwick->instance()) };
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
    const LV2_Feature* features[] { &mapFeature, &parentFeature, &instanceFeature, &idleFeature, &resizeFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    auto* handle = descriptor->instantiate (descriptor, Lv2Calmwick::uri, bundle.c_str(), ignoreWrites, nullptr, &widget, features);
    ASSERT_NE (handle, nullptr);
    EXPECT_NE (widget, nullptr);

    // A host calls idle from its UI loop, some tens of times a second.
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    for (int tick = 0; tick < 30; ++tick)
    {
        EXPECT_EQ (idle->idle (handle), 0);
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // The editor's own size, 760 x 480, asked of the host and shown inside its window.
    EXPECT_EQ (hostResize.width, 760);
    EXPECT_EQ (hostResize.height, 480);
    EXPECT_TRUE (findWindowOfSize (display, hostWindow, 760, 480) != 0) << "no 760 x 480 window inside the host's";

    descriptor->cleanup (handle);
    XSync (display, False);
    EXPECT_FALSE (findWindowOfSize (display, hostWindow, 760, 480) != 0) << "the editor's window outlived its UI";

    // The plug-in runs on after its editor has closed.
    std::vector<std::vector<float>> input (2, std::vector<float> (512, 0.25f)), output = input;
    calmwick->run (input, output, 0, 512);
    EXPECT_FLOAT_EQ (output[0][511], 0.25f);

    calmwick.reset();
    dlclose (library);
    closeHostWindow (host);
}
