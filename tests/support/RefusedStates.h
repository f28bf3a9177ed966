#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Blocks a host may hand over as the plug-in's state that it refuses whole, keeping its settings:
// what every format must answer as a state not restored.
namespace RefusedStates
{
struct Refused
{
    std::string name;
    std::vector<std::uint8_t> block;
};

// Nothing, random bytes, another plug-in's document, and one naming a setting twice.
std::vector<Refused> all();
} // namespace RefusedStates
