#pragma once

#include <cstdint>

// The memory this process keeps in RAM, to see whether long runs hold on to more and more.
class ProcessMemory
{
public:
    // Resident bytes that no file backs (heap, stacks, anonymous maps), as Linux counts
    // them in /proc/self/statm, or -1 where that cannot be read. Pages of code come and
    // go with the machine's memory pressure, so they are left out.
    static std::int64_t anonymousResidentBytes();
};
