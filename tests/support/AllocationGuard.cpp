/*
 * Replaces the program's global operator new and delete, and on glibc without a sanitizer the
 * malloc family too, with versions that raise per-thread counters and pass the work to the
 * underlying allocator. A guard copies both counters when it is built and later reports how far
 * they have moved, so guards can nest and nothing needs resetting. The operators reach the
 * allocator through uncounted raw helpers, which keeps one call of operator new from counting
 * twice.
 */
#include "support/AllocationGuard.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The sanitizers replace the malloc family themselves; clang tells of them through __has_feature.
#if defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define CALMWICK_UNDER_SANITIZER 1
    #endif
#endif

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__) && ! defined(CALMWICK_UNDER_SANITIZER)
    // The test for __GLIBC__ has to come after the includes, because glibc's own headers define
    // it.
    #define CALMWICK_COUNT_MALLOC_FAMILY 1
#else
    #define CALMWICK_COUNT_MALLOC_FAMILY 0
#endif

namespace
{
// Plain zero-initialised thread-locals of the executable: touching them never allocates.
thread_local std::uint64_t allocationCount = 0;
// Counted on the thread that releases, so a block handed to another thread and freed there raises
// that thread's counter.
thread_local std::uint64_t deallocationCount = 0;
} // namespace

#if CALMWICK_COUNT_MALLOC_FAMILY
// glibc's own entry points, so that the replacements below can forward to them.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* pointer, std::size_t size);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void __libc_free (void* pointer);

    void* malloc (std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size) noexcept
    {
        // A resize counts as one allocation and never as a deallocation, even when the block
        // moves.
        ++allocationCount;
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        // Counted before the checks, so a refused call counts too. Errors come back as the return
        // value, and result is written only on success.
        ++allocationCount;

        // With 8-byte pointers, an alignment of 24 passes the first test, but 24 & 23 is 16, so it
        // is refused as no power of two.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* pointer = __libc_memalign (alignment, size);

        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    void free (void* pointer) noexcept
    {
        if (pointer != nullptr)
            ++deallocationCount;

        __libc_free (pointer);
    }
}
#endif

namespace
{
// The raw allocators behind operator new: uncounted, so that each new counts once.
void* allocateRaw (std::size_t size) noexcept
{
#if CALMWICK_COUNT_MALLOC_FAMILY
    // Calling malloc here would land in the counting replacement above and add a second count to
    // the one made by allocateOrThrow.
    return __libc_malloc (size);
#else
    return std::malloc (size);
#endif
}

void* allocateAlignedRaw (std::size_t size, std::align_val_t alignment) noexcept
{
    const auto bytes = static_cast<std::size_t> (alignment);
#if CALMWICK_COUNT_MALLOC_FAMILY
    return __libc_memalign (bytes, size);
#else
    // Standard aligned_alloc may insist on a size that is a multiple of the alignment, so the size
    // is rounded up: 20 bytes at alignment 16 become (20 + 15) / 16 * 16 = 32.
    return std::aligned_alloc (bytes, (size + bytes - 1) / bytes * bytes);
#endif
}

void freeRaw (void* pointer) noexcept
{
#if CALMWICK_COUNT_MALLOC_FAMILY
    __libc_free (pointer);
#else
    std::free (pointer);
#endif
}

// The allocation loop the standard asks of operator new: try, call the installed new-handler, try
// again, and throw once no handler is left. The count is raised before the loop, so a request
// counts once however many retries it takes.
template <typename Allocate>
void* allocateOrThrow (Allocate&& allocate)
{
    ++allocationCount;

    for (;;)
    {
        if (auto* pointer = allocate())
            return pointer;

        // Fetched anew on each pass, since a handler may install another one or remove itself.
        auto handler = std::get_new_handler();

        if (handler == nullptr)
            throw std::bad_alloc();

        handler();
    }
}

void* allocateNothrow (std::size_t size) noexcept
{
    // The nothrow form runs the same loop, handler included, and turns whatever is thrown into
    // null.
    try
    {
        // A size of 0 becomes 1, because malloc (0) may return null, which the loop would take for
        // a failure.
        return allocateOrThrow ([size] { return allocateRaw (size == 0 ? 1 : size); });
    }
    catch (...)
    {
        return nullptr;
    }
}

void* allocateAlignedNothrow (std::size_t size, std::align_val_t alignment) noexcept
{
    try
    {
        return allocateOrThrow ([size, alignment] { return allocateAlignedRaw (size == 0 ? 1 : size, alignment); });
    }
    catch (...)
    {
        return nullptr;
    }
}

// Shared by the delete operators below. They can drop the size and alignment they are given,
// because free takes plain and aligned blocks alike.
void release (void* pointer) noexcept
{
    if (pointer == nullptr)
        return;

    ++deallocationCount;
    freeRaw (pointer);
}
} // namespace

void* operator new (std::size_t size)
{
    return allocateOrThrow ([size] { return allocateRaw (size == 0 ? 1 : size); });
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNothrow (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNothrow (size); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow ([size, alignment] { return allocateAlignedRaw (size == 0 ? 1 : size, alignment); });
}

void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedNothrow (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedNothrow (size, alignment);
}

void operator delete (void* pointer) noexcept { release (pointer); }
void operator delete[] (void* pointer) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }

//==============================================================================
AllocationGuard::AllocationGuard() noexcept :
    allocationsAtStart (allocationCount),
    deallocationsAtStart (deallocationCount)
{
}

// Has to be called on the thread that built the guard: another thread would subtract this start
// value from its own, unrelated counter. With 120 at the start and 123 now, the result is 3.
std::uint64_t AllocationGuard::allocations() const noexcept { return allocationCount - allocationsAtStart; }

std::uint64_t AllocationGuard::deallocations() const noexcept { return deallocationCount - deallocationsAtStart; }

bool AllocationGuard::countsMallocFamily() noexcept { return CALMWICK_COUNT_MALLOC_FAMILY != 0; }
