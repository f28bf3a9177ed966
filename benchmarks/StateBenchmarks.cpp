// Loading and saving states through each format's way in, as a host restores a project and saves
// it again: a legitimate state and crafted ones of each shape, at the largest size the plug-in
// loads and at the largest the format lets through; and the render tool's readers of state files
// and of WAV metadata.
#include "ClapCalmwick.h"
#include "DirectVst3Host.h"
#include "HostedPlugin.h"
#include "Lv2Calmwick.h"
#include "RenderInput.h"
#include "support/LargeStates.h"
#include "support/NestedStates.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace
{
using Bytes = std::vector<std::uint8_t>;
using LargeStates::Shape;

// The plug-in's block with the longest text its reader takes (StateXml::longestText), with its
// header and zero around it; written out, so that builds from before that bound run this too.
constexpr std::size_t largestLoaded = 64 * 1024 + 9;
constexpr std::size_t largestThrough = 4 * 1024 * 1024;
constexpr std::size_t largestClapState = 1024 * 1024;

Bytes fixture (const std::string& name)
{
    std::ifstream file (std::string (CALMWICK_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char> (file), {} };
}

Bytes randomBytes (std::size_t size)
{
    std::mt19937 random (36);
    Bytes bytes (size);

    for (auto& byte : bytes)
        byte = (std::uint8_t) random();

    return bytes;
}

// The plug-in's block around the shape, at most this many bytes in all.
Bytes blockOf (Shape shape, std::size_t bytes, const std::string& root = "PARAMETERS")
{
    // The document's own text, the header and zero, and room for a longer size in base64's text.
    const auto aroundTheShape = LargeStates::document (shape, 0, root).size() + 9 + 16;
    return NestedStates::stateBlock (LargeStates::document (shape, bytes - aroundTheShape, root));
}

// A state the plug-in's way in is handed, by what it is made of.
struct Crafted
{
    std::string name;
    std::function<Bytes (std::size_t)> make;
};

std::vector<Crafted> blockShapes()
{
    std::vector<Crafted> shapes;

    for (const auto shape : LargeStates::allShapes)
        shapes.push_back ({ LargeStates::nameOf (shape), [shape] (std::size_t bytes) { return blockOf (shape, bytes); } });

    shapes.push_back ({ "random bytes", randomBytes });
    shapes.push_back ({ "a valid header over random bytes",
                        [] (std::size_t bytes)
                        {
                            const auto random = randomBytes (bytes - 9);
                            return NestedStates::stateBlock ({ random.begin(), random.end() });
                        } });
    return shapes;
}

// A VST3 component state: the block and JUCE's usual private data.
Bytes asComponentState (const Bytes& block) { return LargeStates::componentState (block, LargeStates::bypassOff); }

// One format's way in: a state loaded as its host hands it over, and saved again. What the host
// does before it hands the state over (reading a session, writing a file) is done in take.
class Way
{
public:
    virtual ~Way() = default;
    virtual bool opened() const = 0;
    virtual void take (const Bytes& state) = 0;
    virtual void load() = 0;
    virtual void save() = 0;
};

class Vst3Way final : public Way
{
public:
    Vst3Way()
    {
        std::string error;
        host = DirectVst3Host::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    }

    bool opened() const override { return host != nullptr; }
    void take (const Bytes& state) override
    {
        stream = std::make_unique<Vst3MemoryStream> (juce::MemoryBlock (state.data(), state.size()));
    }

    void load() override
    {
        stream->rewind();
        host->setState (*stream);
    }

    void save() override { benchmark::DoNotOptimize (host->getState()); }

private:
    std::unique_ptr<DirectVst3Host> host;
    std::unique_ptr<Vst3MemoryStream> stream;
};

class Lv2Way final : public Way
{
public:
    Lv2Way()
    {
        std::string error;
        calmwick = Lv2Calmwick::create (48000.0, 512, error);
    }

    bool opened() const override { return calmwick != nullptr; }

    // The session's Turtle is the host's to read; only the restore is the plug-in's.
    void take (const Bytes& state) override
    {
        auto& world = Lv2Calmwick::World::get();
        const auto turtle = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                            "<urn:calmwick:benchmark> a pset:Preset ; lv2:appliesTo <urn:orrindale:calmwick> ;\n"
                            "    state:state [ <urn:orrindale:calmwick:StateString> \""
                            + NestedStates::asLv2StateText (state) + "\" ] .\n";
        session = { lilv_state_new_from_string (world.lilv(), world.map(), turtle.c_str()), lilv_state_free };
    }

    void load() override { calmwick->restoreState (*session); }
    void save() override { benchmark::DoNotOptimize (calmwick->saveState()); }

private:
    std::unique_ptr<Lv2Calmwick> calmwick;
    Lv2Calmwick::State session { nullptr, lilv_state_free };
};

class ClapWay final : public Way
{
public:
    explicit ClapWay (std::uint64_t bytesPerRead) :
        readSize (bytesPerRead)
    {
        std::string error;
        calmwick = ClapCalmwick::create (48000.0, 512, error);
    }

    bool opened() const override { return calmwick != nullptr; }
    void take (const Bytes& state) override { bytes = state; }
    void load() override { calmwick->loadState (bytes, readSize); }
    void save() override { benchmark::DoNotOptimize (calmwick->saveState()); }

private:
    std::unique_ptr<ClapCalmwick> calmwick;
    std::uint64_t readSize;
    Bytes bytes;
};

// The render tool's --state and --save-state.
class RenderStateWay final : public Way
{
public:
    RenderStateWay()
    {
        juce::String error;
        plugin = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    }

    bool opened() const override { return plugin != nullptr; }
    void take (const Bytes& state) override { stateFile.getFile().replaceWithData (state.data(), state.size()); }

    void load() override
    {
        juce::String error;
        plugin->loadState (stateFile.getFile(), error);
    }

    void save() override
    {
        juce::String error;
        plugin->saveState (savedFile.getFile(), error);
    }

private:
    std::unique_ptr<HostedPlugin> plugin;
    juce::TemporaryFile stateFile { ".state" }, savedFile { ".state" };
};

// The render tool opening a WAV file, whose metadata chunks JUCE's reader parses.
class RenderWavWay final : public Way
{
public:
    bool opened() const override { return true; }
    void take (const Bytes& wav) override { file.getFile().replaceWithData (wav.data(), wav.size()); }

    void load() override
    {
        juce::String error;
        benchmark::DoNotOptimize (RenderInput::openFile (file.getFile(), error));
    }

    void save() override {}

private:
    juce::TemporaryFile file { ".wav" };
};

using MakeWay = std::function<std::unique_ptr<Way>()>;
using MakeState = std::function<Bytes()>;

// The format's way in with the state taken, or nullptr when it could not be opened.
std::unique_ptr<Way> openWith (benchmark::State& timing, const MakeWay& makeWay, const MakeState& makeState)
{
    auto way = makeWay();

    if (! way->opened())
    {
        timing.SkipWithError ("the plug-in could not be opened");
        return nullptr;
    }

    way->take (makeState());
    return way;
}

// The state is made when its benchmark runs, so that only one is held at a time.
void registerLoadAndSave (const std::string& name, const MakeWay& makeWay, const MakeState& makeState, bool saves)
{
    benchmark::RegisterBenchmark (("load/" + name).c_str(),
                                  [=] (benchmark::State& timing)
                                  {
                                      const auto way = openWith (timing, makeWay, makeState);

                                      if (way == nullptr)
                                          return;

                                      for (auto _ : timing)
                                          way->load();
                                  })
        ->Unit (benchmark::kMillisecond);

    if (! saves)
        return;

    benchmark::RegisterBenchmark (("save/" + name).c_str(),
                                  [=] (benchmark::State& timing)
                                  {
                                      const auto way = openWith (timing, makeWay, makeState);

                                      if (way == nullptr)
                                          return;

                                      way->load();

                                      for (auto _ : timing)
                                          way->save();
                                  })
        ->Unit (benchmark::kMillisecond);
}

std::string sizeName (std::size_t bytes)
{
    return bytes >= 1024 * 1024 ? std::to_string (bytes >> 20) + " MB" : std::to_string (bytes >> 10) + " kB";
}

// The plug-in's block at the start of a component state: magic, length, text and its zero.
Bytes ownBlockOf (const Bytes& componentState)
{
    const auto length = (std::size_t) componentState[4] | (std::size_t) componentState[5] << 8;
    return { componentState.begin(), componentState.begin() + (long) (8 + length + 1) };
}

// Each format with the legitimate state and every shape at the sizes given, the block carried
// as asCarried makes it.
void registerFormat (const std::string& format,
                     const MakeWay& makeWay,
                     const std::function<Bytes (const Bytes&)>& asCarried,
                     std::initializer_list<std::size_t> sizes)
{
    registerLoadAndSave (
        format + "/legitimate",
        makeWay,
        [=] { return asCarried (ownBlockOf (fixture ("vst3-juce8-latch-held.vststate"))); },
        true);

    for (const auto& shape : blockShapes())
        for (const auto size : sizes)
            registerLoadAndSave (
                format + "/" + shape.name + "/" + sizeName (size),
                makeWay,
                [=] { return asCarried (shape.make (size)); },
                true);
}

void registerRenderTool()
{
    const MakeWay stateWay = [] { return std::make_unique<RenderStateWay>(); };
    const MakeWay wavWay = [] { return std::make_unique<RenderWavWay>(); };
    registerLoadAndSave (
        "render --state/legitimate",
        stateWay,
        [] { return fixture ("render-juce8-latch-held.state"); },
        true);

    // The largest each reader takes (a container's text of 64 kB, so a block of three quarters of
    // that in base64, and the WAV reader's 1 MB of metadata), and 4 MB.
    constexpr std::size_t longestMetadata = 1024 * 1024;

    for (const auto shape : LargeStates::allShapes)
    {
        const auto name = std::string ("/") + LargeStates::nameOf (shape) + "/";

        for (const auto size : { largestLoaded, largestThrough })
            registerLoadAndSave (
                "render --state, the container" + name + sizeName (size),
                stateWay,
                [=] { return blockOf (shape, size, "VST3PluginState"); },
                true);

        for (const auto size : { largestLoaded * 3 / 4 - 256, largestThrough * 3 / 4 })
            registerLoadAndSave (
                "render --state, the plug-in's block" + name + sizeName (size),
                stateWay,
                [=] { return LargeStates::renderStateFile (asComponentState (blockOf (shape, size))); },
                true);

        for (const auto size : { longestMetadata, largestThrough })
            registerLoadAndSave (
                "render, a WAV's iXML" + name + sizeName (size),
                wavWay,
                [=] { return LargeStates::wavWithIxml (LargeStates::document (shape, size - 200, "BWFXML")); },
                false);
    }
}

void registerBenchmarks()
{
    const MakeWay vst3Way = [] { return std::make_unique<Vst3Way>(); };
    const auto same = [] (const Bytes& bytes) { return bytes; };
    registerFormat ("vst3", vst3Way, asComponentState, { largestLoaded, largestThrough });
    registerFormat ("lv2", [] { return std::make_unique<Lv2Way>(); }, same, { largestLoaded, largestThrough });
    registerFormat ("clap", [] { return std::make_unique<ClapWay> (4096); }, same, { largestLoaded, largestClapState - 64 });

    for (const auto size : { largestLoaded, largestThrough })
        registerLoadAndSave (
            "vst3/private data, properties/" + sizeName (size),
            vst3Way,
            [=]
            {
                return LargeStates::componentState (ownBlockOf (fixture ("vst3-juce8-latch-held.vststate")),
                                                    LargeStates::privateDataProperties (size));
            },
            true);

    // A host handing the largest state the CLAP lets through a byte at a time.
    registerLoadAndSave (
        "clap, a byte a read/random bytes/1 MB",
        [] { return std::make_unique<ClapWay> (1); },
        [] { return randomBytes (largestClapState - 64); },
        false);

    registerRenderTool();
}
} // namespace

int main (int argc, char** argv)
{
    // The LV2 bundle just built, whatever the environment names.
    setenv ("LV2_PATH", CALMWICK_LV2_PATH, 1);
    juce::ScopedJuceInitialiser_GUI juce;
    registerBenchmarks();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
