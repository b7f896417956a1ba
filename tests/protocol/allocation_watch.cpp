/* Stands in front of malloc, calloc and realloc of the test process and
 * remembers the largest size asked for, forwarding every call to the C
 * library's own allocator. Without QZ_WATCH_ALLOCATIONS (sanitizer builds,
 * whose allocator reports oversized requests itself) nothing is replaced. */
#include "allocation_watch.h"

#include <atomic>
#include <cstdint>

namespace {
std::atomic<size_t> largest{0};
} // namespace

void allocation_watch_reset()
{
    largest.store(0, std::memory_order_relaxed);
}

size_t allocation_watch_largest()
{
    return largest.load(std::memory_order_relaxed);
}

#ifdef QZ_WATCH_ALLOCATIONS
namespace {
void note(size_t size)
{
    size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
} // namespace

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);

void *malloc(size_t size)
{
    note(size);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    size_t total;
    note(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
    return __libc_calloc(count, size);
}

void *realloc(void *ptr, size_t size)
{
    note(size);
    return __libc_realloc(ptr, size);
}
}
#endif
