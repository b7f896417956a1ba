/* Replaces malloc, calloc, realloc and free of the test process, forwarding
 * to the C library's own allocator except while a test has armed a failure. */
#include "failing_allocator.h"

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}

namespace {
bool armed = false;
int successes_left = 0;
long live_balance = 0;

/* True when the next allocation must fail. */
bool take_allocation()
{
    if (!armed)
        return false;
    if (successes_left == 0)
        return true;
    --successes_left;
    return false;
}
} // namespace

void failing_allocator_arm(int successes)
{
    successes_left = successes;
    live_balance = 0;
    armed = true;
}

long failing_allocator_disarm()
{
    armed = false;
    return live_balance;
}

extern "C" void *malloc(size_t size)
{
    if (take_allocation())
        return nullptr;
    void *p = __libc_malloc(size);
    if (armed && p != nullptr)
        ++live_balance;
    return p;
}

extern "C" void *calloc(size_t count, size_t size)
{
    if (take_allocation())
        return nullptr;
    void *p = __libc_calloc(count, size);
    if (armed && p != nullptr)
        ++live_balance;
    return p;
}

extern "C" void *realloc(void *ptr, size_t size)
{
    if (take_allocation())
        return nullptr;
    void *p = __libc_realloc(ptr, size);
    if (armed && p != nullptr && ptr == nullptr)
        ++live_balance;
    return p;
}

extern "C" void free(void *ptr)
{
    if (armed && ptr != nullptr)
        --live_balance;
    __libc_free(ptr);
}
