#include "support/RefusedStates.h"
#include "support/NestedStates.h"

#include <random>

namespace RefusedStates
{
std::vector<Refused> all()
{
    std::mt19937 generator (34);
    std::vector<std::uint8_t> random (1024);

    for (auto& byte : random)
        byte = (std::uint8_t) generator();

    return {
        { "nothing", {} },
        { "1 kB of random bytes", random },
        { "another plug-in's document", NestedStates::stateBlock ("<OTHERPLUGIN><PARAM id=\"dryLevel\" value=\"0.1\"/></OTHERPLUGIN>") },
        { "a document naming a setting twice",
          NestedStates::stateBlock ("<PARAMETERS><PARAM id=\"dryLevel\" value=\"0.1\" value=\"0.2\"/></PARAMETERS>") },
    };
}
} // namespace RefusedStates
