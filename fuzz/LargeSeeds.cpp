// Writes seeds megabytes long for the state and file targets, each crafted shape in the target's
// own input format, so that a reader slower than linear meets an input large enough to show it.
// Made at fuzz time by scripts/fuzz.sh and never kept in the tree.
//
// Usage: calmwick_fuzz_seeds TARGET FOLDER
#include "support/LargeStates.h"
#include "support/NestedStates.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>

namespace
{
using Bytes = std::vector<std::uint8_t>;
using LargeStates::Shape;

// Under the targets' 4 MB -max_len, which would cut a longer seed short; the CLAP reads 1 MB at
// most; the plug-in parses texts of up to 64 kB and the WAV reader metadata of up to 1 MB.
constexpr std::size_t largest = 4'000'000;
constexpr std::size_t largestClapState = 1'000'000;
constexpr std::size_t parsedState = 60'000;
constexpr std::size_t parsedMetadata = 1'000'000;

Bytes blockOf (Shape shape, std::size_t bytes) { return NestedStates::stateBlock (LargeStates::document (shape, bytes)); }

// The target's own first byte, then the bytes.
Bytes withFirstByte (std::uint8_t first, const Bytes& bytes)
{
    Bytes input { first };
    input.insert (input.end(), bytes.begin(), bytes.end());
    return input;
}

Bytes textOf (const std::string& text) { return { text.begin(), text.end() }; }

using Seeds = std::map<std::string, Bytes>;

// Each shape at each size, as makeInput turns a shape of a size into the target's input.
Seeds eachShape (std::initializer_list<std::size_t> sizes, const std::function<Bytes (Shape, std::size_t)>& makeInput)
{
    Seeds seeds;

    for (const auto shape : LargeStates::allShapes)
        for (const auto size : sizes)
            seeds[std::string (LargeStates::nameOf (shape)) + ", " + std::to_string (size)] = makeInput (shape, size);

    return seeds;
}

Seeds stateReaderSeeds() { return eachShape ({ parsedState, largest }, blockOf); }

// The first byte: a stream that tells its size, read whole.
Seeds vst3StateSeeds()
{
    auto seeds = eachShape ({ parsedState, largest },
                            [] (Shape shape, std::size_t bytes)
                            { return withFirstByte (1, LargeStates::componentState (blockOf (shape, bytes), LargeStates::bypassOff)); });

    for (const std::size_t bytes : { 4'000u, 4'000'000u })
        seeds["private data, properties, " + std::to_string (bytes)] =
            withFirstByte (1, LargeStates::componentState (blockOf (Shape::attributes, 200), LargeStates::privateDataProperties (bytes)));

    return seeds;
}

// The first byte: no program number. The text is four thirds of the block.
Seeds lv2StateSeeds()
{
    return eachShape ({ parsedState, largest * 3 / 4 },
                      [] (Shape shape, std::size_t bytes)
                      { return withFirstByte (0, textOf (NestedStates::asLv2StateText (blockOf (shape, bytes)))); });
}

// The first byte: reads of up to 1 MB, or of a byte; one seed longer than the plug-in lets through.
Seeds clapStateSeeds()
{
    auto seeds = eachShape ({ parsedState, largestClapState },
                            [] (Shape shape, std::size_t bytes) { return withFirstByte (5, blockOf (shape, bytes)); });
    seeds["long attribute, a byte a read"] = withFirstByte (0, blockOf (Shape::longAttribute, largestClapState));
    seeds["longer than the plug-in lets through"] = withFirstByte (5, blockOf (Shape::children, largest));
    return seeds;
}

// The first byte chooses the file: 0 a WAV, 4 a state file for --state.
Seeds renderReadersSeeds()
{
    auto seeds = eachShape ({ parsedMetadata, largest },
                            [] (Shape shape, std::size_t bytes)
                            { return withFirstByte (0, LargeStates::wavWithIxml (LargeStates::document (shape, bytes, "BWFXML"))); });

    for (const auto shape : LargeStates::allShapes)
    {
        const std::string name = LargeStates::nameOf (shape);
        seeds["state container, " + name] =
            withFirstByte (4, NestedStates::stateBlock (LargeStates::document (shape, parsedState, "VST3PluginState")));

        for (const auto bytes : { parsedState * 3 / 4, largest * 3 / 4 })
            seeds["state block, " + name + ", " + std::to_string (bytes)] =
                withFirstByte (4,
                               LargeStates::renderStateFile (LargeStates::componentState (blockOf (shape, bytes), LargeStates::bypassOff)));
    }

    return seeds;
}

const std::map<std::string, std::function<Seeds()>> targets {
    { "StateReader", stateReaderSeeds }, { "Vst3State", vst3StateSeeds },         { "Lv2State", lv2StateSeeds },
    { "ClapState", clapStateSeeds },     { "RenderReaders", renderReadersSeeds },
};
} // namespace

int main (int argc, char** argv)
{
    const auto target = targets.find (argc == 3 ? argv[1] : "");

    if (target == targets.end())
    {
        std::cerr << "usage: calmwick_fuzz_seeds StateReader|Vst3State|Lv2State|ClapState|RenderReaders FOLDER\n";
        return 2;
    }

    for (const auto& [name, bytes] : target->second())
    {
        std::ofstream file (std::string (argv[2]) + "/large " + name, std::ios::binary);
        file.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());

        if (! file)
        {
            std::cerr << "could not write the seed " << name << " in " << argv[2] << "\n";
            return 1;
        }
    }

    return 0;
}
