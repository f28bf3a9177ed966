#pragma once

#include <cstdint>

// Counts the heap allocations and releases made on the current thread while
// the guard is alive. The test binary replaces the global allocation functions
// (operator new and delete, and on glibc the malloc family) to make this work:
//
//     AllocationGuard guard;
//     engine.processRange (...);
//     const auto count = guard.allocations();
//     EXPECT_EQ (count, 0u);
//
// Read the count before asserting: a failing assertion allocates its message.
class AllocationGuard
{
public:
    AllocationGuard() noexcept;

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    // Calls of malloc, calloc, realloc, the aligned allocators and every operator new.
    std::uint64_t allocations() const noexcept;

    // Calls of free and every operator delete with a non-null pointer.
    std::uint64_t deallocations() const noexcept;

    // False in sanitizer builds, whose runtime owns malloc: only operator new and delete are counted there.
    static bool countsMallocFamily() noexcept;

private:
    std::uint64_t allocationsAtStart;
    std::uint64_t deallocationsAtStart;
};
