/* Stands in front of malloc, calloc, realloc and free of the test process:
 * remembers the largest size asked for and follows the bytes held (each
 * block at the size the allocator gives it), forwarding every call to the C
 * library's own allocator. Without QZ_WATCH_ALLOCATIONS (sanitizer builds,
 * whose allocator reports oversized requests itself) nothing is replaced. */
#include "allocation_watch.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

namespace {
std::atomic<size_t> largest{0};
std::atomic<int64_t> held{0};
std::atomic<int64_t> base{0};
std::atomic<int64_t> peak{0};
} // namespace

void allocation_watch_reset()
{
    largest.store(0, std::memory_order_relaxed);
    const int64_t now = held.load(std::memory_order_relaxed);
    base.store(now, std::memory_order_relaxed);
    peak.store(now, std::memory_order_relaxed);
}

size_t allocation_watch_largest()
{
    return largest.load(std::memory_order_relaxed);
}

size_t allocation_watch_peak_growth()
{
    const int64_t growth = peak.load(std::memory_order_relaxed) - base.load(std::memory_order_relaxed);
    return growth > 0 ? static_cast<size_t>(growth) : 0;
}

#ifdef QZ_WATCH_ALLOCATIONS
bool allocation_watch_active()
{
    return true;
}

namespace {
void note(size_t size)
{
    size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void change_held(int64_t by)
{
    const int64_t now = held.fetch_add(by, std::memory_order_relaxed) + by;
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

int64_t block_size(void *ptr)
{
    return ptr != nullptr ? static_cast<int64_t>(malloc_usable_size(ptr)) : 0;
}
} // namespace

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);

void *malloc(size_t size)
{
    note(size);
    void *block = __libc_malloc(size);
    change_held(block_size(block));
    return block;
}

void *calloc(size_t count, size_t size)
{
    size_t total;
    note(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
    void *block = __libc_calloc(count, size);
    change_held(block_size(block));
    return block;
}

void *realloc(void *ptr, size_t size)
{
    note(size);
    const int64_t before = block_size(ptr);
    void *block = __libc_realloc(ptr, size);
    if (block != nullptr || size == 0)
        change_held(block_size(block) - before);
    return block;
}

void free(void *ptr)
{
    change_held(-block_size(ptr));
    __libc_free(ptr);
}
}
#else
bool allocation_watch_active()
{
    return false;
}
#endif
