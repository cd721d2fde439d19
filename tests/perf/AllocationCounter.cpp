/*
 * AllocationCounter.cpp - where allocations are seen.
 *
 * Without AddressSanitizer the executable defines malloc, free, calloc,
 * realloc and the aligned allocators itself; the dynamic linker binds
 * every object's calls to them, the shared libraries' and the C
 * library's own included (glibc supports replacing its allocator this
 * way). Each counts, then hands the request to glibc's allocator through
 * its __libc_* entry points, so there is still one heap and a block may
 * be freed by either side.
 *
 * AddressSanitizer intercepts malloc itself and a second definition would
 * fight it, so there the counter uses the sanitizer's allocation hook,
 * which it calls for every block its allocator hands out.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

thread_local bool counting;
thread_local std::size_t counted;

inline void seen()
{
    if (counting)
        counted++;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_COUNT_WITH_SANITIZER_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_COUNT_WITH_SANITIZER_HOOK 1
#endif
#endif

#ifdef ZEL_COUNT_WITH_SANITIZER_HOOK

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, std::size_t),
    void (*free_hook)(const volatile void *));

namespace {

void onAllocation(const volatile void *, std::size_t) { seen(); }
void onFree(const volatile void *) {}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);

} // namespace

#else

extern "C" {

void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t n)
{
    seen();
    return __libc_malloc(n);
}

void *calloc(std::size_t count, std::size_t n)
{
    seen();
    return __libc_calloc(count, n);
}

void *realloc(void *p, std::size_t n)
{
    seen();
    return __libc_realloc(p, n);
}

void free(void *p)
{
    __libc_free(p);
}

void *memalign(std::size_t alignment, std::size_t n)
{
    seen();
    return __libc_memalign(alignment, n);
}

void *aligned_alloc(std::size_t alignment, std::size_t n)
{
    seen();
    return __libc_memalign(alignment, n);
}

int posix_memalign(void **p, std::size_t alignment, std::size_t n)
{
    seen();
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = __libc_memalign(alignment, n);
    if (!block)
        return ENOMEM;
    *p = block;
    return 0;
}

} // extern "C"

namespace {
const int hooksInstalled = 1;
} // namespace

#endif

namespace zel::test {

AllocationCounter::AllocationCounter()
{
    counted = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    stop();
}

std::size_t AllocationCounter::allocations() const
{
    return counted;
}

void AllocationCounter::stop()
{
    counting = false;
}

bool allocationsAreCounted()
{
    if (hooksInstalled == 0)
        return false;
    AllocationCounter count;
    /* volatile: the compiler may not drop a malloc whose block is unused. */
    void *volatile block = malloc(24);
    free(block);
    return count.allocations() == 1;
}

} // namespace zel::test
