#include "bench/AllocationCounter.h"
#include <cstddef>

// The benchmark binary replaces the C allocator's entry points and forwards to glibc's own, counting
// per thread. Plain thread_local integers need no allocation of their own in the executable.
namespace
{
thread_local uint64_t allocations = 0;
thread_local uint64_t frees = 0;
} // namespace

namespace korvalune::bench
{
uint64_t threadAllocationCount() noexcept { return allocations; }
uint64_t threadFreeCount() noexcept { return frees; }
} // namespace korvalune::bench

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    ++allocations;
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    ++allocations;
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free (void* p)
{
    if (p != nullptr)
        ++frees;
    __libc_free (p);
}
}
