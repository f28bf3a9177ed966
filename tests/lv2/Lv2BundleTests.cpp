/*
 * Checks the installed bundle's description through lilv, without instantiating the plug-in. The
 * fixture borrows the process-wide World, which has loaded the descriptions and keeps the nodes
 * used as query terms. Each test then asks either lilv's plug-in functions or the world's
 * statements directly, and compares the answers with fixed expectations. Nodes from the World's
 * cache are borrowed, while names, values and collections that a query returns as new objects are
 * freed here.
 */
#include "Lv2Calmwick.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

// What an LV2 host learns from the bundle's description before it runs anything.
namespace
{
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";

// A set makes comparisons independent of the order in which lilv yields the nodes. The strings are
// copies, so the caller may free the collection afterwards.
std::set<std::string> urisOf (const LilvNodes* nodes)
{
    std::set<std::string> uris;

    LILV_FOREACH (nodes, it, nodes) { uris.insert (lilv_node_as_string (lilv_nodes_get (nodes, it))); }

    return uris;
}

class Lv2Bundle : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use plugin
    // without checking it for null.
    void SetUp() override { ASSERT_NE (plugin, nullptr) << Lv2Calmwick::uri << " is not on LV2_PATH"; }

    const LilvNode* node (const std::string& uri) { return world.node (uri); }

    const LilvPort* port (const char* symbol) { return world.port (symbol); }

    // Gives the object of the first matching statement, or an empty string if there is none. The
    // value is copied before its node is freed, because the string lilv returns belongs to the
    // node.
    std::string text (const LilvNode* subject, const char* predicate)
    {
        auto* value = lilv_world_get (world.lilv(), subject, node (predicate), nullptr);
        const std::string result = value != nullptr ? lilv_node_as_string (value) : "";
        lilv_node_free (value);
        return result;
    }

    float number (const LilvNode* subject, const char* predicate)
    {
        auto* value = lilv_world_get (world.lilv(), subject, node (predicate), nullptr);
        // The fallback lies outside all ranges in the parameter table, whose lowest value is -1,
        // so a missing number can't pass for an expected one.
        const auto result = value != nullptr ? lilv_node_as_float (value) : -1000.0f;
        lilv_node_free (value);
        return result;
    }

    // Must be declared before plugin, whose initialiser calls it. The reference is to the one
    // World the tests share, so the bundle is loaded only once.
    Lv2Calmwick::World& world = Lv2Calmwick::World::get();
    const LilvPlugin* plugin = world.plugin();
};
} // namespace

TEST_F (Lv2Bundle, OffersStereoAudioMidiInputAndNoLatency)
{
    auto* name = lilv_plugin_get_name (plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "Calmwick");
    lilv_node_free (name);
    // The classes form a variadic list that nullptr has to end. A port is counted only if it is of
    // all the classes listed.
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, node (LV2_CORE__AudioPort), node (LV2_CORE__InputPort), nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, node (LV2_CORE__AudioPort), node (LV2_CORE__OutputPort), nullptr), 2u);

    for (const auto* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" })
    {
        SCOPED_TRACE (symbol);
        ASSERT_NE (port (symbol), nullptr);
        // A host may leave an optional port unconnected, so these four must not be marked that
        // way.
        EXPECT_FALSE (lilv_port_has_property (plugin, port (symbol), node (LV2_CORE__connectionOptional)));
    }

    const auto* input = port ("in");
    ASSERT_NE (input, nullptr);
    EXPECT_TRUE (lilv_port_is_a (plugin, input, node (LV2_ATOM__AtomPort)));
    EXPECT_TRUE (lilv_port_supports_event (plugin, input, node (LV2_MIDI__MidiEvent)));
    EXPECT_TRUE (lilv_port_supports_event (plugin, input, node (LV2_PATCH__Message)));

    const auto* latency = port ("latency");
    ASSERT_NE (latency, nullptr);
    EXPECT_TRUE (lilv_port_has_property (plugin, latency, node (LV2_CORE__reportsLatency)));
    // The property marks the port, and lilv finds the latency port on its own. Both have to lead
    // to the same index.
    EXPECT_EQ (lilv_plugin_get_latency_port_index (plugin), lilv_port_get_index (plugin, latency));

    auto* required = lilv_plugin_get_required_features (plugin);
    // The comparison is exact: one more required feature fails as surely as a missing one.
    // Lv2Calmwick::instantiate offers all three of these, so a further requirement would also need
    // support there.
    EXPECT_EQ (urisOf (required), (std::set<std::string> { LV2_URID__map, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength }));
    lilv_nodes_free (required);
    EXPECT_TRUE (lilv_plugin_has_extension_data (plugin, node (LV2_STATE__interface)));

    auto* uis = lilv_plugin_get_uis (plugin);
    // Fatal, because the next lines take the first entry and use it without a check.
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_TRUE (lilv_ui_is_a (ui, node (LV2_UI__X11UI)));
    lilv_uis_free (uis);
}

TEST_F (Lv2Bundle, PublishesItsParametersWithTheirRangesChoicesAndToggles)
{
    // One row for each parameter. An empty choices list means that no scale points may be
    // published, and toggle has to match in both directions.
    struct Expected
    {
        const char* id;
        const char* label;
        float defaultValue, minimum, maximum;
        std::vector<std::string> choices;
        bool toggle;
    };

    // Gives 17 names whose index is the parameter's value: "All" at 0, then "1" at 1 up to "16" at
    // 16.
    std::vector<std::string> channels { "All" };

    for (int channel = 1; channel <= 16; ++channel)
        channels.push_back (std::to_string (channel));

    // Two choices alone don't make a toggle: mode has a pair of named values but must not carry
    // the toggled property, while hold and directMidiEnabled must.
    const std::vector<Expected> table {
        { "hold", "Hold", 0.0f, 0.0f, 1.0f, { "Off", "On" }, true },
        { "mode", "Mode", 0.0f, 0.0f, 1.0f, { "Momentary", "Latch" }, false },
        { "effectLevel", "Effect Level", 1.0f, 0.0f, 1.25f, {}, false },
        { "dryLevel", "Dry Level", 1.0f, 0.0f, 1.25f, {}, false },
        { "attack", "Attack", 0.025f, 0.001f, 2.0f, {}, false },
        { "release", "Release", 0.35f, 0.005f, 5.0f, {}, false },
        { "holdMidiCc", "Hold MIDI CC", 64.0f, -1.0f, 119.0f, {}, false },
        { "holdMidiChannel", "Hold MIDI Channel", 0.0f, 0.0f, 16.0f, channels, false },
        { "directMidiEnabled", "Direct MIDI", 1.0f, 0.0f, 1.0f, { "Off", "On" }, true },
    };

    auto* writable = lilv_world_find_nodes (world.lilv(), lilv_plugin_get_uri (plugin), node (LV2_PATCH__writable), nullptr);
    std::set<std::string> expectedUris;

    for (const auto& row : table)
        expectedUris.insert (std::string (Lv2Calmwick::uri) + ":" + row.id);

    // Comparing whole sets also catches a parameter that is published but has no row here, which
    // the loop over the table would not notice.
    EXPECT_EQ (urisOf (writable), expectedUris);
    lilv_nodes_free (writable);

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.id);
        const auto* parameter = node (std::string (Lv2Calmwick::uri) + ":" + row.id);

        EXPECT_TRUE (lilv_world_ask (world.lilv(), parameter, node (rdfType), node (LV2_CORE_PREFIX "Parameter")));
        EXPECT_EQ (text (parameter, rdfsLabel), row.label);
        EXPECT_TRUE (lilv_world_ask (world.lilv(), parameter, node ("http://www.w3.org/2000/01/rdf-schema#range"), node (LV2_ATOM__Float)));
        EXPECT_FLOAT_EQ (number (parameter, LV2_CORE__default), row.defaultValue);
        EXPECT_FLOAT_EQ (number (parameter, LV2_CORE__minimum), row.minimum);
        EXPECT_FLOAT_EQ (number (parameter, LV2_CORE__maximum), row.maximum);
        // Compared with EXPECT_EQ rather than expected true, so a toggled mark on a parameter that
        // should have none fails too.
        EXPECT_EQ (lilv_world_ask (world.lilv(), parameter, node (LV2_CORE__portProperty), node (LV2_CORE__toggled)), row.toggle);

        // The choices in the order of their values.
        std::vector<std::pair<float, std::string>> points;
        auto* scalePoints = lilv_world_find_nodes (world.lilv(), parameter, node (LV2_CORE__scalePoint), nullptr);

        LILV_FOREACH (nodes, it, scalePoints)
        {
            const auto* point = lilv_nodes_get (scalePoints, it);
            points.emplace_back (number (point, rdfValue), text (point, rdfsLabel));
        }

        lilv_nodes_free (scalePoints);
        // Statements come in no order to rely on. Pairs compare by their number first, so channel
        // 2 comes before channel 10, which sorting by label would reverse.
        std::sort (points.begin(), points.end());
        std::vector<std::string> choices;

        for (const auto& point : points)
            choices.push_back (point.second);

        EXPECT_EQ (choices, row.choices);
    }
}

TEST_F (Lv2Bundle, IsOfTheClassHostsListAsAPlugin)
{
    // Hosts show the class as the plug-in's category, and any further type the plug-in is given
    // becomes its class: typed a doap:Project too, it was listed under that schema's label.
    const auto* pluginClass = lilv_plugin_get_class (plugin);
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__Plugin);
}

// An author's e-mail or homepage that was never given must not appear as an empty IRI,
// which a host resolves to the description file's own path.
TEST_F (Lv2Bundle, NamesItsMaintainerAndNoAddressItDoesNotHave)
{
    // Takes over the node it is given and frees it. The word for a missing value differs from an
    // empty string, so an address published as empty still fails the test.
    const auto textOf = [] (LilvNode* value)
    {
        const std::string result = value != nullptr ? lilv_node_as_string (value) : "(none)";
        lilv_node_free (value);
        return result;
    };

    EXPECT_EQ (textOf (lilv_plugin_get_author_name (plugin)), "Orrindale");
    EXPECT_EQ (textOf (lilv_plugin_get_author_email (plugin)), "(none)");
    EXPECT_EQ (textOf (lilv_plugin_get_author_homepage (plugin)), "(none)");
}
