// SPDX-License-Identifier: MIT
// The log of usb_* calls and the last error: what each call leaves behind,
// and the calls that read it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vusb_internal.h"

namespace korvane::virtual_usb {

vusb_call* log_call(State& s, const char* function, int device, const usb_dev_handle* handle)
{
    if (!s.logging.load(std::memory_order_relaxed)) return nullptr;
    if (s.log_count == s.log_chunks.size() * kLogChunk) s.log_chunks.emplace_back(new vusb_call[kLogChunk]);
    vusb_call* call = &s.log_chunks[s.log_count / kLogChunk][s.log_count % kLogChunk];
    ++s.log_count;
    *call = vusb_call{};
    std::snprintf(call->function, sizeof call->function, "%s", function);
    call->device = handle ? handle->device : device;
    call->handle = handle ? handle->serial : 0;
    return call;
}

void copy_sent(vusb_call* call, const void* bytes, int size)
{
    if (!bytes || size <= 0) return;
    call->data_length = std::min<int>(size, sizeof call->data);
    std::memcpy(call->data, bytes, call->data_length);
}

void set_error(State& s, const char* function, int result)
{
    std::snprintf(s.error, sizeof s.error, "%s: %s", function, std::strerror(-result));
    if (s.debug > 0) std::fprintf(stderr, "USB error: %s\n", s.error);
}

int finish(State& s, vusb_call* call, const char* function, int result)
{
    if (call) call->result = result;
    if (result < 0) set_error(s, function, result);
    return result;
}

}  // namespace korvane::virtual_usb

using namespace korvane::virtual_usb;

void usb_set_debug(int level)
{
    State& s = state();
    Lock lock(s.mutex);
    s.debug = level;
    if (vusb_call* call = log_call(s, "usb_set_debug")) call->value = level;
}

char* usb_strerror(void)
{
    State& s = state();
    Lock lock(s.mutex);
    if (vusb_call* call = log_call(s, "usb_strerror")) call->result = 1;
    return s.error;
}

// The temporary lock lasts until the count has been read.
size_t vusb_log_count(void) { return ControlLock().s.log_count; }

const struct vusb_call* vusb_log_at(size_t i)
{
    ControlLock control;
    if (i >= control.s.log_count) return nullptr;
    return &control.s.log_chunks[i / kLogChunk][i % kLogChunk];
}

// Chunks are kept and refilled from the start, so entries fetched earlier get overwritten by later
// calls.
void vusb_log_clear(void) { ControlLock().s.log_count = 0; }

size_t vusb_log_count_of(const char* function)
{
    ControlLock control;
    const State& s = control.s;
    size_t n = 0;
    for (size_t i = 0; i < s.log_count; ++i)
        if (std::strcmp(s.log_chunks[i / kLogChunk][i % kLogChunk].function, function) == 0) ++n;
    return n;
}

void vusb_set_logging(int on) { ControlLock().s.logging = on != 0; }
