// Arbitrary bytes as the value of the state property the built LV2 bundle stores, with the
// type and flags it stores them with (a string, plain old data, portable), handed to the
// state interface's restore as a host restores a session or preset. The first byte chooses
// whether a program number comes with it, as a program preset stores one. The plug-in must
// come out of it with its parameters in range and its audio finite.
#include "Lv2FuzzHost.h"

#include "FuzzTarget.h"

#include <lv2/state/state.h>

#include <cstring>

namespace
{
struct StoredValues
{
    LV2_URID stateString, program, atomString, atomInt;
    const std::vector<char>* text;
    std::int32_t programNumber;
    bool hasProgram;
};

const void* retrieve (LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type, std::uint32_t* flags)
{
    const auto& stored = *static_cast<const StoredValues*> (handle);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;

    if (key == stored.stateString)
    {
        *size = stored.text->size();
        *type = stored.atomString;
        return stored.text->data();
    }

    if (key == stored.program && stored.hasProgram)
    {
        *size = sizeof (stored.programNumber);
        *type = stored.atomInt;
        return &stored.programNumber;
    }

    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    auto& host = Lv2FuzzHost::get();
    host.restoreFreshState();

    // A host hands a string over with its terminating zero, as lilv does.
    std::vector<char> text (data + 1, data + size);
    text.push_back (0);

    auto& world = Lv2Calmwick::World::get();
    const StoredValues stored { world.urid (std::string (Lv2Calmwick::uri) + ":StateString"),
                                world.urid (std::string (Lv2Calmwick::uri) + ":Program"),
                                world.urid (LV2_ATOM__String),
                                world.urid (LV2_ATOM__Int),
                                &text,
                                (std::int32_t) (std::int8_t) data[0] >> 1,
                                (data[0] & 1) != 0 };

    host.restore (retrieve, const_cast<StoredValues*> (&stored));
    host.runAndCheck();
    return 0;
}
