#pragma once
// Heap calls of the calling thread, seen through the sanitizer allocator's hooks: every malloc, calloc,
// realloc and free, so JUCE's buffers and operator new are counted too.
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*)) __attribute__ ((weak));

namespace korvalune::test::heap_calls
{
inline thread_local bool counting = false;
inline thread_local int count = 0;

inline void onMalloc (const volatile void*, size_t)
{
    if (counting)
        ++count;
}

inline void onFree (const volatile void* p)
{
    if (counting && p != nullptr)
        ++count;
}

// Installs the hooks once per process; false in a build without the sanitizer allocator.
inline bool install()
{
    if (__sanitizer_install_malloc_and_free_hooks == nullptr)
        return false;
    static const int installed = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
    return installed != 0;
}

inline void begin()
{
    count = 0;
    counting = true;
}

// The calls since begin().
inline int end()
{
    counting = false;
    return count;
}
} // namespace korvalune::test::heap_calls
