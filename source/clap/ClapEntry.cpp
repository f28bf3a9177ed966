// The module's entry point: one factory with one plug-in, Calmwick.
#include "clap/ClapPlugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

namespace
{
// The three functions stand in the order clap_plugin_factory_t declares them; the count of 1 goes
// with index 0 being the one that yields a descriptor.
const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) { return 1u; },
    [] (const clap_plugin_factory_t*, std::uint32_t index) { return index == 0 ? &ClapPlugin::descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t*
    {
        // Null tells the host that nothing was made: the ID must match exactly and the host's CLAP
        // version be compatible.
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, ClapPlugin::descriptor.id) != 0
            || ! clap_version_is_compatible (host->clap_version))
            return nullptr;

        return ClapPlugin::create (*host);
    },
};
} // namespace

// Init accepts any path, and deinit has nothing to undo.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    []() {},
    [] (const char* factoryId) -> const void*
    { return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; },
};
