/*
 * Checks what the plug-in tells a host through the CLAP interface, without processing audio. The
 * first test asks the shared module and its factory and needs no instance; the second makes one
 * with instantiate() and goes through its extensions. Pointers are asserted before they are used,
 * so a missing one ends the test with a message and not a crash, while EXPECT lets the remaining
 * checks run.
 */
#include "ClapCalmwick.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

// What a host reads of Calmwick.clap before it plays a sample: the entry, the factory's one
// plug-in and its description, and the ports and extensions of an instance.
namespace
{
// Uses EXPECT because gtest's ASSERT macros need a function returning void. The result may
// therefore be null, and the caller has to assert it.
std::unique_ptr<ClapCalmwick> instantiate()
{
    std::string error;
    auto calmwick = ClapCalmwick::create (48000.0, 512, error);
    EXPECT_NE (calmwick, nullptr) << error;
    return calmwick;
}
} // namespace

TEST (ClapModule, ExportsItsEntryWithOnePluginDescribed)
{
    auto& module = ClapCalmwick::Module::get();
    ASSERT_NE (module.handle(), nullptr) << module.error();
    ASSERT_NE (module.factory(), nullptr) << module.error();
    EXPECT_TRUE (clap_version_is_compatible (module.entry()->clap_version));
    EXPECT_EQ (module.entry()->get_factory ("clap.no-such-factory"), nullptr);

    const auto& factory = *module.factory();
    ASSERT_EQ (factory.get_plugin_count (&factory), 1u);
    // With one plug-in, index 1 is the first beyond the end.
    EXPECT_EQ (factory.get_plugin_descriptor (&factory, 1), nullptr);

    const auto* descriptor = factory.get_plugin_descriptor (&factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (descriptor->clap_version));
    EXPECT_STREQ (descriptor->id, "com.orrindale.calmwick");
    EXPECT_STREQ (descriptor->name, "Calmwick");
    EXPECT_STREQ (descriptor->vendor, "Orrindale");
    EXPECT_STREQ (descriptor->version, "1.0.0");

    std::set<std::string> features;

    // The feature list ends with a null pointer. Collecting it in a set makes the comparison
    // independent of order.
    for (auto** feature = descriptor->features; feature != nullptr && *feature != nullptr; ++feature)
        features.insert (*feature);

    EXPECT_EQ (features, (std::set<std::string> { "audio-effect", "stereo" }));

    // Only its own id makes an instance.
    clap_host_t host { CLAP_VERSION, nullptr, "", "", "", "", nullptr, nullptr, nullptr, nullptr };
    // This host's callbacks are null, so it will do only for a request that is to be refused.
    EXPECT_EQ (factory.create_plugin (&factory, &host, "com.orrindale.other"), nullptr);
}

TEST (ClapModule, HasStereoPortsAMidiInputAndNoLatency)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);

    const auto* ports = calmwick->extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    for (const auto isInput : { true, false })
    {
        // Adds the direction to failure messages, as both passes run the same checks.
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (ports->count (&calmwick->plugin(), isInput), 1u);

        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (&calmwick->plugin(), 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        // Compares the whole mask, so any further flag, such as one for 64-bit support, fails the
        // test too.
        EXPECT_EQ (info.flags, (std::uint32_t) CLAP_AUDIO_PORT_IS_MAIN) << "32-bit only";
        // in_place_pair names a port of the opposite direction, so this expects input and output
        // to share one id.
        EXPECT_EQ (info.in_place_pair, info.id) << "the output may be the input's own buffer";
        EXPECT_FALSE (ports->get (&calmwick->plugin(), 1, isInput, &info));
    }

    const auto* notes = calmwick->extension<clap_plugin_note_ports_t> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notes, nullptr);
    ASSERT_EQ (notes->count (&calmwick->plugin(), true), 1u);
    EXPECT_EQ (notes->count (&calmwick->plugin(), false), 0u) << "nothing is sent";

    clap_note_port_info_t note {};
    ASSERT_TRUE (notes->get (&calmwick->plugin(), 0, true, &note));
    // Equality again: offering another dialect beside MIDI would fail.
    EXPECT_EQ (note.supported_dialects, (std::uint32_t) CLAP_NOTE_DIALECT_MIDI);
    EXPECT_EQ (note.preferred_dialect, (std::uint32_t) CLAP_NOTE_DIALECT_MIDI);

    const auto* latency = calmwick->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->get (&calmwick->plugin()), 0u);

    // The instance was created with the host's timer on offer, the default of create().
    for (const auto* id : { CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT })
        EXPECT_NE (calmwick->plugin().get_extension (&calmwick->plugin(), id), nullptr) << id;

    EXPECT_EQ (calmwick->plugin().get_extension (&calmwick->plugin(), "clap.no-such-extension"), nullptr);
}
