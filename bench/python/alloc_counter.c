// SPDX-License-Identifier: MIT
// Counts the calls of malloc, calloc and realloc in the process it is preloaded into; with
// PYTHONMALLOC=malloc Python's own objects go through them too. alloc_counter_count() reads it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

static unsigned long long count;
static void* (*next_malloc)(size_t);
static void* (*next_calloc)(size_t, size_t);
static void* (*next_realloc)(void*, size_t);

unsigned long long alloc_counter_count(void) { return __atomic_load_n(&count, __ATOMIC_RELAXED); }

void* malloc(size_t size)
{
    if (!next_malloc) next_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED);
    return next_malloc(size);
}

// dlsym itself may call calloc: a small static area answers that first call.
void* calloc(size_t n, size_t size)
{
    static char early[256];
    static int resolving;
    if (!next_calloc) {
        if (resolving) return early;
        resolving = 1;
        next_calloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
        resolving = 0;
    }
    __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED);
    return next_calloc(n, size);
}

void* realloc(void* pointer, size_t size)
{
    if (!next_realloc) next_realloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
    __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED);
    return next_realloc(pointer, size);
}
