/*
 * Makes known numbers of heap calls under an AllocationGuard and checks its counts, first for
 * operator new and delete, then for the malloc family where the guard can count it.
 */
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
// Called through volatile pointers so that the compiler cannot pair and drop them.
void* (*volatile callMalloc) (std::size_t) = &std::malloc;
void* (*volatile callCalloc) (std::size_t, std::size_t) = &std::calloc;
void* (*volatile callRealloc) (void*, std::size_t) = &std::realloc;
void (*volatile callFree) (void*) = &std::free;
} // namespace

TEST (AllocationGuard, CountsEveryAllocationMadeWhileAlive)
{
    AllocationGuard guard;
    ::operator delete (::operator new (16));
    ::operator delete[] (::operator new[] (16));
    ::operator delete (::operator new (64, std::align_val_t { 64 }), std::align_val_t { 64 });
    // Copied out before the assertions, which may allocate themselves while the guard is alive.
    const auto newCount = guard.allocations();
    const auto deleteCount = guard.deallocations();

    EXPECT_EQ (newCount, 3u);
    EXPECT_EQ (deleteCount, 3u);

    if (! AllocationGuard::countsMallocFamily())
        GTEST_SKIP() << "the sanitizer runtime owns malloc";

    AllocationGuard mallocGuard;
    auto* block = callMalloc (16);
    block = callRealloc (block, 4096);
    callFree (block);
    callFree (callCalloc (4, 4));
    const auto mallocCount = mallocGuard.allocations();
    const auto freeCount = mallocGuard.deallocations();

    // The malloc, realloc and calloc calls make three; realloc adds nothing to the count of frees.
    EXPECT_EQ (mallocCount, 3u);
    EXPECT_EQ (freeCount, 2u);
}
