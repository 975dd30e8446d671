// SPDX-License-Identifier: MIT
// A card library that exports five of the six entries the program binds:
// mivra_read_channel3 is missing. Each entry leaves a trace the tests read.
#include <cstdint>

extern "C" {

struct PartialKorvaneLog {
    int init_calls, open_calls, close_calls, read_calls, write_calls;
    uint32_t open_index;
    uint32_t write_length;
};

__attribute__((visibility("default"))) PartialKorvaneLog partial_korvane_log;

// 0x105: the binding must keep the low 8 bits only.
__attribute__((visibility("default"))) uint32_t mivra_init(void)
{
    ++partial_korvane_log.init_calls;
    return 0x105;
}

__attribute__((visibility("default"))) uint32_t mivra_open(uint32_t index)
{
    ++partial_korvane_log.open_calls;
    partial_korvane_log.open_index = index;
    return 0;
}

__attribute__((visibility("default"))) int32_t mivra_close(void)
{
    ++partial_korvane_log.close_calls;
    return 0;
}

// Writes a marker into the first byte and reports failure: the binding hands
// back the byte, never the status.
__attribute__((visibility("default"))) int32_t mivra_read_channel(uint32_t, uint8_t* buffer)
{
    ++partial_korvane_log.read_calls;
    buffer[0] = 0x5A;
    return 1;
}

__attribute__((visibility("default"))) int32_t mivra_write_channel(uint32_t length, const uint8_t*)
{
    ++partial_korvane_log.write_calls;
    partial_korvane_log.write_length = length;
    return 0;
}

}  // extern "C"
