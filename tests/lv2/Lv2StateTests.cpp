#include "Lv2Calmwick.h"
#include "fixtures/SavedSettings.h"
#include "support/LargeStates.h"
#include "support/LinearTime.h"
#include "support/NestedStates.h"
#include "support/RefusedStates.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The settings travel through the LV2 state interface, saved and restored by lilv's state API
// as a host saves a session and opens it again.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int bound = 256;

std::unique_ptr<Lv2Calmwick> instantiate()
{
    std::string error;
    auto calmwick = Lv2Calmwick::create (sampleRate, bound, error);
    EXPECT_NE (calmwick, nullptr) << error;
    return calmwick;
}

// One block of silence, so that queued messages arrive and the plug-in reports.
void runOneBlock (Lv2Calmwick& calmwick)
{
    std::vector<std::vector<float>> input (2, std::vector<float> (bound, 0.0f)), output = input;
    calmwick.run (input, output, 0, bound);
}

// The last value the plug-in reported for each parameter since the last call.
std::map<std::string, float> takeReportedValues (Lv2Calmwick& calmwick)
{
    std::map<std::string, float> reported;

    for (const auto& report : calmwick.takeParameterReports())
        reported[report.id] = report.value;

    return reported;
}

// Since the last call the plug-in reported each of the settings given once, at its value.
void expectReported (Lv2Calmwick& calmwick, const std::vector<SavedSettings::Setting>& settings)
{
    auto reported = takeReportedValues (calmwick);
    EXPECT_EQ (reported.size(), settings.size());

    for (const auto& setting : settings)
    {
        ASSERT_EQ (reported.count (setting.id), 1u) << setting.id;
        EXPECT_NEAR (reported[setting.id], setting.value, 1.0e-6) << setting.id;
    }
}

// A session's state as lilv reads it from the Turtle a host saved.
Lv2Calmwick::State stateFromTurtle (const std::string& text)
{
    auto& world = Lv2Calmwick::World::get();
    return { lilv_state_new_from_string (world.lilv(), world.map(), text.c_str()), lilv_state_free };
}

// A session whose saved block is the text given, as the LV2 state stores it.
Lv2Calmwick::State sessionWith (const std::string& stateString)
{
    return stateFromTurtle ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                            "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                            "<urn:calmwick:test-session> a pset:Preset ; lv2:appliesTo <urn:orrindale:calmwick> ;\n"
                            "    state:state [ <urn:orrindale:calmwick:StateString> \""
                            + stateString + "\" ] .\n");
}

std::string fixtureText (const std::string& name)
{
    std::ifstream file (std::string (CALMWICK_FIXTURES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Lv2Calmwick::State stateFromFixture (const std::string& name) { return stateFromTurtle (fixtureText (name)); }

// The plug-in's state property in a saved session's Turtle: the quoted text after its key.
std::string stateTextInFixture (const std::string& name)
{
    const auto turtle = fixtureText (name);
    const auto start = turtle.find ('"', turtle.find ("calmwick:StateString>")) + 1;
    return turtle.substr (start, turtle.find ('"', start) - start);
}
// Restores a session the plug-in must refuse, on a thread with a host's small stack: it keeps its
// settings and goes on working, and a whole session then still restores exactly.
void expectRefusedAndWorking (Lv2Calmwick& calmwick, const LilvState& refused, const LilvState& valid)
{
    const auto before = calmwick.saveState();
    runOnSmallStack ([&] { calmwick.restoreState (refused); });
    runOneBlock (calmwick);

    for (const auto& report : calmwick.takeParameterReports())
        EXPECT_TRUE (std::isfinite (report.value)) << report.id;

    EXPECT_TRUE (lilv_state_equals (before.get(), calmwick.saveState().get()));
    runOnSmallStack ([&] { calmwick.restoreState (valid); });
    runOneBlock (calmwick);
    auto reported = takeReportedValues (calmwick);

    for (const auto& setting : SavedSettings::all.front().settings)
        EXPECT_NEAR (reported[setting.id], setting.value, 1.0e-6) << setting.id;
}
} // namespace

TEST (Lv2State, RestoresTheSettingsSavedFromAnotherInstance)
{
    const std::map<std::string, float> settings {
        { "mode", 1.0f },    { "effectLevel", 0.8f }, { "dryLevel", 0.5f },        { "attack", 0.1f },
        { "release", 2.0f }, { "holdMidiCc", 20.0f }, { "holdMidiChannel", 3.0f }, { "directMidiEnabled", 0.0f },
    };

    auto original = instantiate();
    auto restored = instantiate();
    ASSERT_NE (original, nullptr);
    ASSERT_NE (restored, nullptr);

    for (const auto& [id, value] : settings)
        original->setParameter (id, value);

    runOneBlock (*original);
    const auto saved = original->saveState();
    ASSERT_NE (saved, nullptr);
    ASSERT_GT (lilv_state_get_num_properties (saved.get()), 0u);

    const auto fresh = restored->saveState();
    EXPECT_FALSE (lilv_state_equals (fresh.get(), saved.get())) << "the settings changed the state";

    restored->restoreState (*saved);
    runOneBlock (*restored);

    EXPECT_TRUE (lilv_state_equals (restored->saveState().get(), saved.get()));

    // The restored instance tells the host its new values, as the session's controls show them.
    auto reported = takeReportedValues (*restored);

    for (const auto& [id, value] : settings)
    {
        SCOPED_TRACE (id);
        ASSERT_EQ (reported.count (id), 1u);
        EXPECT_NEAR (reported[id], value, 1.0e-4f);
    }
}

TEST (Lv2State, SessionsSavedByEarlierBuildsRestoreTheirSettings)
{
    for (const auto& saved : SavedSettings::all)
    {
        SCOPED_TRACE (saved.name);
        const auto session = stateFromFixture ("lv2-juce8-" + std::string (saved.name) + ".ttl");
        ASSERT_NE (session, nullptr);

        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        calmwick->restoreState (*session);
        runOneBlock (*calmwick);
        auto reported = takeReportedValues (*calmwick);

        for (const auto& setting : saved.settings)
        {
            SCOPED_TRACE (setting.id);
            ASSERT_EQ (reported.count (setting.id), 1u);
            EXPECT_NEAR (reported[setting.id], setting.value, 1.0e-6);
        }

        EXPECT_TRUE (lilv_state_equals (calmwick->saveState().get(), session.get())) << "saved back as it was";
    }
}

TEST (Lv2State, DamagedSessionsLeaveThePluginWorking)
{
    const auto valid = stateFromFixture ("lv2-juce8-latch-held.ttl");
    ASSERT_NE (valid, nullptr);

    // The state is stored as "size.base64"; each of these names a size its text cannot hold, or none.
    for (const auto* damaged : { "-433.VMjLgfZ", "2000000000.VMjLgfZ", "99999999999999999999.A", "433", "", ".", "12.VMjL" })
    {
        SCOPED_TRACE (damaged);
        const auto session = sessionWith (damaged);
        ASSERT_NE (session, nullptr);

        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        calmwick->setParameter ("dryLevel", 0.25f);
        runOneBlock (*calmwick);
        calmwick->takeParameterReports();
        expectRefusedAndWorking (*calmwick, *session, *valid);
    }
}

TEST (Lv2State, DeeplyNestedSessionsLeaveThePluginWorkingOnASmallStack)
{
    const auto valid = stateFromFixture ("lv2-juce8-latch-held.ttl");
    ASSERT_NE (valid, nullptr);

    for (const auto& [nesting, document] : { std::pair { "elements a million levels deep", NestedStates::elementsNested (1'000'000) },
                                             std::pair { "an entity inside itself", NestedStates::entityInsideItself() } })
    {
        SCOPED_TRACE (nesting);
        const auto session = sessionWith (NestedStates::asLv2StateText (NestedStates::stateBlock (document)));
        ASSERT_NE (session, nullptr);

        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        expectRefusedAndWorking (*calmwick, *session, *valid);
    }
}

TEST (Lv2State, LargeSessionsRestoreOrAreRefusedInTimeLinearInTheirSize)
{
    // A host restores a session and saves it again, both timed (reading the session's Turtle is
    // the host's own work): the plug-in's block up to the longest text its reader takes restores
    // (dryLevel 0, and only that saved back); anything longer leaves the plug-in as it was.
    constexpr std::size_t longestText = 64 * 1024;
    const auto sessionOf = [] (const std::string& document)
    { return sessionWith (NestedStates::asLv2StateText (NestedStates::stateBlock (document))); };
    auto reference = instantiate();
    ASSERT_NE (reference, nullptr);
    reference->restoreState (*sessionOf ("<PARAMETERS>" + LargeStates::dryLevelAtZero + "</PARAMETERS>"));
    const auto loaded = reference->saveState();

    for (const auto shape : LargeStates::allShapes)
    {
        SCOPED_TRACE (LargeStates::nameOf (shape));
        std::vector<LinearTime::Row> rows;

        for (const std::size_t bytes : { 15'000u, 30'000u, 60'000u, 1'000'000u, 2'000'000u, 4'000'000u })
        {
            SCOPED_TRACE (bytes);
            const auto session = sessionOf (LargeStates::document (shape, bytes));
            ASSERT_NE (session, nullptr);
            auto calmwick = instantiate();
            ASSERT_NE (calmwick, nullptr);
            const auto before = calmwick->saveState();
            Lv2Calmwick::State saved { nullptr, lilv_state_free };

            const auto restoreAndSave = [&]
            {
                calmwick->restoreState (*session);
                saved = calmwick->saveState();
            };

            rows.push_back ({ bytes, LinearTime::secondsPerCall (restoreAndSave) });
            EXPECT_TRUE (lilv_state_equals (saved.get(), bytes <= longestText ? loaded.get() : before.get()));
        }

        LinearTime::expectLinear (rows);
    }
}

TEST (Lv2State, EveryRestoredValueIsReportedEvenWhereItDidNotChange)
{
    // Hosts that show the parameters as controls show what the plug-in reports; a restore that
    // leaves a value as it was must report it too, or the control keeps the host's own idea.
    const auto session = stateFromFixture ("lv2-juce8-latch-held.ttl");
    ASSERT_NE (session, nullptr);
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);

    for (int restore = 0; restore < 2; ++restore)
    {
        SCOPED_TRACE (restore == 0 ? "into a fresh instance" : "again, nothing changing");
        calmwick->restoreState (*session);
        runOneBlock (*calmwick);
        expectReported (*calmwick, SavedSettings::all.front().settings);
    }
}

// Ardour 9.8 reopens a session so: the state restored into a fresh instance, which it activates,
// runs once into scratch buffers it frees unread (the latency it reports), deactivates, and then
// starts for real. Its controls show the values of the run it reads.
TEST (Lv2State, ReportsEveryRestoredValueInTheOrderArdourReopensASession)
{
    const auto session = stateFromFixture ("lv2-juce8-latch-held.ttl");
    ASSERT_NE (session, nullptr);
    std::string error;
    auto calmwick = Lv2Calmwick::create (sampleRate, bound, error, false);
    ASSERT_NE (calmwick, nullptr) << error;

    calmwick->restoreState (*session);
    calmwick->activate();
    runOneBlock (*calmwick);
    calmwick->takeParameterReports();
    calmwick->deactivate();
    calmwick->activate();
    runOneBlock (*calmwick);
    expectReported (*calmwick, SavedSettings::all.front().settings);
}

// Besides a restore, a host may miss values when it starts the plug-in (its first run may go
// nowhere) and asks for them with a patch:Get; otherwise a run reports only what changed.
TEST (Lv2State, ReportsValuesWhenAHostStartsItOrAsksAndOtherwiseOnlyChanges)
{
    auto& world = Lv2Calmwick::World::get();
    const auto parameter = [&] (const std::string& id) { return world.urid (std::string (Lv2Calmwick::uri) + ":" + id); };
    const auto session = stateFromFixture ("lv2-juce8-latch-held.ttl");
    ASSERT_NE (session, nullptr);
    std::vector<std::string> every;

    for (const auto& setting : SavedSettings::all.front().settings)
        every.push_back (setting.id);

    const struct
    {
        const char* host;
        std::function<void (Lv2Calmwick&)> beforeTheRun;
        std::vector<std::string> reported;
    } cases[] = {
        { "nothing", [] (Lv2Calmwick&) {}, {} },
        { "a patch:Set of the dry level", [] (Lv2Calmwick& calmwick) { calmwick.setParameter ("dryLevel", 0.75f); }, {} },
        { "deactivated and activated again",
          [] (Lv2Calmwick& calmwick)
          {
              calmwick.deactivate();
              calmwick.activate();
          },
          every },
        { "a patch:Get of every property", [] (Lv2Calmwick& calmwick) { calmwick.sendPatchGet(); }, every },
        { "a patch:Get of the plug-in, named as its subject",
          [&] (Lv2Calmwick& calmwick) { calmwick.sendPatchGet (0, world.urid (Lv2Calmwick::uri)); },
          every },
        { "a patch:Get of the dry level", [&] (Lv2Calmwick& calmwick) { calmwick.sendPatchGet (parameter ("dryLevel")); }, { "dryLevel" } },
        { "a patch:Get of a property it does not have", [&] (Lv2Calmwick& calmwick) { calmwick.sendPatchGet (parameter ("volume")); }, {} },
        { "a patch:Get of another subject",
          [&] (Lv2Calmwick& calmwick) { calmwick.sendPatchGet (0, world.urid ("urn:calmwick:test-other-plugin")); },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        calmwick->restoreState (*session);
        runOneBlock (*calmwick);
        const auto restored = takeReportedValues (*calmwick);

        std::map<std::string, float> expected;

        for (const auto& id : c.reported)
            expected[id] = restored.at (id);

        c.beforeTheRun (*calmwick);
        runOneBlock (*calmwick);
        EXPECT_EQ (takeReportedValues (*calmwick), expected);

        runOneBlock (*calmwick);
        EXPECT_TRUE (calmwick->takeParameterReports().empty()) << "the next run reports nothing";
    }
}

// restore answers an error for a state the plug-in refuses, and success for sessions of earlier builds.
TEST (Lv2State, SessionsThePluginRefusesAreAnsweredAsRefused)
{
    for (const auto& [name, block] : RefusedStates::all())
    {
        SCOPED_TRACE (name);
        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        const auto before = calmwick->saveState();

        EXPECT_NE (calmwick->restoreStateText (NestedStates::asLv2StateText (block)), LV2_STATE_SUCCESS);
        EXPECT_TRUE (lilv_state_equals (before.get(), calmwick->saveState().get()));
    }

    for (const auto& saved : SavedSettings::all)
    {
        SCOPED_TRACE (saved.name);
        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        EXPECT_EQ (calmwick->restoreStateText (stateTextInFixture ("lv2-juce8-" + std::string (saved.name) + ".ttl")), LV2_STATE_SUCCESS);
    }
}
