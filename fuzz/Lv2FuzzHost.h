#pragma once

#include "Lv2Calmwick.h"

#include <lv2/state/state.h>

#include <memory>
#include <vector>

// The built LV2 bundle, instantiated once through lilv for the LV2 fuzz targets: each input
// starts from a fresh instance's settings and must leave the plug-in working.
class Lv2FuzzHost
{
public:
    static constexpr int blockSize = 64;

    static Lv2FuzzHost& get();

    Lv2Calmwick& calmwick() noexcept { return *instance; }

    void restoreFreshState();
    // Through the plug-in's state interface, as a host restores a session.
    void restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);
    // Runs a block and aborts unless its audio is finite and every parameter it reports is in range.
    void runAndCheck();

private:
    Lv2FuzzHost();

    std::unique_ptr<Lv2Calmwick> instance;
    Lv2Calmwick::State freshState { nullptr, lilv_state_free };
    std::vector<std::vector<float>> input, output;
};
