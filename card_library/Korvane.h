// SPDX-License-Identifier: MIT
/* Korvane card access library: the one public header. */
/*
 * This folder depends on libusb 0.1 and nothing else.
 *
 * The library keeps process-wide state (the table of cards found, the one
 * open connection, one frame buffer) and takes no lock: callers serialise
 * their calls. Every entry may be called in any state; without an open
 * connection each exchange fails with status 1 and makes no USB call.
 *
 * Status values: 0 success, 1 failure. A transfer succeeds whenever libusb
 * reports no error, a short transfer included.
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stddef.h>
#include <stdint.h>

#include "korvane_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries take 32-bit arguments and remove them themselves on 32-bit
 * Windows; elsewhere the platform's C convention applies. */
#if defined(_WIN32) && !defined(_WIN64)
#define KORVANE_CALL __stdcall
#else
#define KORVANE_CALL
#endif

#define KORVANE_MAX_CARDS 10
#define KORVANE_DLL_VERSION 17

#include "korvane_exports.h"

/* Loader hook. Reason 1 (process attach) runs usb_init once; every other
 * reason does nothing. Always returns 1. On Linux an ELF constructor calls it
 * with reason 1 at load and a destructor with reason 0 at unload. */
int32_t KORVANE_CALL LibMain(void* module, uint32_t reason, void* reserved);

/* Always 17. */
int32_t KORVANE_CALL mivra_dll_version(void);

/* Rescans the USB bus for Korvane cards (vendor 0x0426, product 0x1000) and
 * refills the device table with up to ten of them, in bus order. Returns the
 * count, 0 to 10. Returns 0 without a scan when the USB layer reports that
 * its kernel driver is unavailable. The open connection is left alone. */
uint32_t KORVANE_CALL mivra_init(void);

/* Opens the card at the low 8 bits of `index` in the table of the latest
 * mivra_init, selects configuration 1 and claims interface 0. An index that
 * names no card returns 1 with no USB call. A connection already open is
 * released and closed first. Returns 0 when open, configured and claimed;
 * 1 otherwise (a handle whose configuration or claim failed stays open as the
 * connection, and mivra_close closes it). */
uint32_t KORVANE_CALL mivra_open(uint32_t index);

/* Releases interface 0 and closes the connection; returns usb_close's
 * result (0, or negative on failure; the connection is gone either way).
 * With no connection open it returns 0 and makes no USB call. */
int32_t KORVANE_CALL mivra_close(void);

/* Vendor request 0x0C (3 bytes in): the firmware version, reply byte 1 +
 * 256 * byte 2. Reads the frame buffer whatever the transfer's outcome, so a
 * failed or short reply yields what the buffer held. */
int32_t KORVANE_CALL mivra_get_version(void);

/* Vendor request 0x32 (2 bytes in): the mode byte, reply byte 1. A failed or
 * short reply leaves the request code in byte 1, so the result is 50. */
int32_t KORVANE_CALL mivra_get_mode(void);

/* Vendor request 0x3D towards the card with no data stage; `mode` is not
 * sent. wValue and wIndex are whatever the frame buffer's bytes 2-5 hold
 * from earlier exchanges. Returns the status. */
int32_t KORVANE_CALL mivra_set_mode(uint32_t mode);

/* Reads one message of up to 255 bytes from bulk endpoint 0x82 (channel
 * two) into the library's frame buffer and copies the bytes that arrived to
 * `buffer`, at most `length` of them and never more than the 255 asked,
 * whatever count the USB layer reports. Returns the status. */
int32_t KORVANE_CALL mivra_read_channel(uint32_t length, uint8_t* buffer);

/* Writes a length-prefixed message to bulk endpoint 0x02: frame[0] + 1
 * bytes, frame[0] first. `length` is not used. Returns the status. */
int32_t KORVANE_CALL mivra_write_channel(uint32_t length, const uint8_t* frame);

/* The acquisition path: one bulk read of `length` bytes from endpoint 0x83
 * straight into `buffer`. Returns the status; bytes a short read did not
 * reach keep their contents. */
int32_t KORVANE_CALL mivra_read_channel3(uint32_t length, uint8_t* buffer);

/* Function types for callers that bind the entries at run time. */
typedef uint32_t(KORVANE_CALL* korvane_init_fn)(void);
typedef uint32_t(KORVANE_CALL* korvane_open_fn)(uint32_t index);
typedef int32_t(KORVANE_CALL* korvane_close_fn)(void);
typedef int32_t(KORVANE_CALL* korvane_channel_fn)(uint32_t length, uint8_t* buffer);
typedef int32_t(KORVANE_CALL* korvane_write_fn)(uint32_t length, const uint8_t* frame);

/* File name a caller loads the library by: the bare name, so that the
 * platform's search order applies. */
#if defined(_WIN32)
#define KORVANE_LIBRARY_FILE "Korvane.dll"
#else
#define KORVANE_LIBRARY_FILE "libKorvane.so.1"
#endif

/*
 * Maps a decorated entry name ("_mivra_open@4") to the name the library is
 * exported under on this platform ("mivra_open" on ELF, unchanged on
 * Windows), writing at most `size` bytes including the terminator. A name
 * without the decoration is copied as it is. Returns `out`, or NULL when the
 * result does not fit.
 */
static inline char* korvane_entry_name(const char* decorated, char* out, size_t size)
{
    const char* begin = decorated;
    const char* end = decorated;
    size_t n;
    while (*end) ++end;
#if !defined(_WIN32)
    {
        const char* at = end;
        while (at > begin && at[-1] >= '0' && at[-1] <= '9') --at;
        if (at > begin && at < end && at[-1] == '@' && begin[0] == '_') {
            end = at - 1;
            ++begin;
        }
    }
#endif
    n = (size_t)(end - begin);
    if (n + 1 > size) return NULL;
    for (size_t i = 0; i < n; ++i) out[i] = begin[i];
    out[n] = '\0';
    return out;
}

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
