// Arbitrary patch:Set messages on the built LV2 bundle's atom input, as a host sends them:
// any property (the plug-in's nine parameters, others of its own URI, anything at all) set
// to a value of any atom type and size, several to a block at any frame. The plug-in must
// come out of them with its parameters in range and its audio finite.
#include "Lv2FuzzHost.h"

#include "FuzzParameters.h"
#include "FuzzTarget.h"

#include <lv2/atom/atom.h>

#include <fuzzer/FuzzedDataProvider.h>

namespace
{
const char* const atomTypes[] { LV2_ATOM__Float,  LV2_ATOM__Double,  LV2_ATOM__Int,   LV2_ATOM__Long,    LV2_ATOM__Bool,
                                LV2_ATOM__URID,   LV2_ATOM__String,  LV2_ATOM__Chunk, LV2_ATOM__Vector,  LV2_ATOM__Tuple,
                                LV2_ATOM__Object, LV2_ATOM__Literal, LV2_ATOM__Path,  LV2_ATOM__Sequence };

LV2_URID pickProperty (FuzzedDataProvider& input, Lv2Calmwick::World& world)
{
    switch (input.ConsumeIntegralInRange (0, 3))
    {
        case 0:
            return input.ConsumeIntegral<LV2_URID>();
        case 1:
            return world.urid (std::string (Lv2Calmwick::uri) + ":" + input.ConsumeRandomLengthString (16));
        default:
            return world.urid (std::string (Lv2Calmwick::uri) + ":" + input.PickValueInArray (fuzzParameters).id);
    }
}

LV2_URID pickType (FuzzedDataProvider& input, Lv2Calmwick::World& world)
{
    return input.ConsumeBool() ? input.ConsumeIntegral<LV2_URID>() : world.urid (input.PickValueInArray (atomTypes));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& host = Lv2FuzzHost::get();
    host.restoreFreshState();

    auto& world = Lv2Calmwick::World::get();
    FuzzedDataProvider input (data, size);

    for (int block = 0; block < 4 && input.remaining_bytes() > 0; ++block)
    {
        for (int message = input.ConsumeIntegralInRange (0, 8); message > 0 && input.remaining_bytes() > 0; --message)
        {
            const auto frame = input.ConsumeIntegralInRange (0, Lv2FuzzHost::blockSize - 1);
            const auto property = pickProperty (input, world);
            const auto type = pickType (input, world);
            host.calmwick().sendPatchSet (frame, property, type, input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange (0, 64)));
        }

        host.runAndCheck();
    }

    return 0;
}
