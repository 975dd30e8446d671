/* SPDX-License-Identifier: MIT */
/* Korvane card wire constants: USB ids, endpoints, vendor requests, sizes. */
/*
 * The card library, its core, the tool and the simulated card share them;
 * Korvane.h includes them.
 *
 * The card has one configuration (1) with one interface (0) and three bulk
 * endpoints besides endpoint 0:
 *   0x02  channel two, host to card: a message, its length byte first
 *   0x82  channel two, card to host: the card's answer to the last message
 *         (its echo, length byte first), given once
 *   0x83  channel three: the sample stream, one byte a sample
 * Control requests are vendor requests to the device (request types below).
 */
#ifndef KORVANE_WIRE_H
#define KORVANE_WIRE_H

/* The card's USB vendor and product ids. */
#define KORVANE_VENDOR_ID 0x0426
#define KORVANE_PRODUCT_ID 0x1000

#define KORVANE_CONFIGURATION 1
#define KORVANE_INTERFACE 0

#define KORVANE_ENDPOINT_WRITE 0x02 /* channel two, host to card */
#define KORVANE_ENDPOINT_REPLY 0x82 /* channel two, card to host */
#define KORVANE_ENDPOINT_DATA 0x83  /* channel three, samples */

#define KORVANE_REQUEST_TYPE_OUT 0x40 /* vendor, device, host to card */
#define KORVANE_REQUEST_TYPE_IN 0xC0  /* vendor, device, card to host */

/* Firmware version: 3 bytes in, the version in bytes 1 (low) and 2 (high). */
#define KORVANE_REQUEST_VERSION 0x0C
/* Mode: 2 bytes in, the mode in byte 1. */
#define KORVANE_REQUEST_GET_MODE 0x32
/* Set mode: host to card, wValue and wIndex carry the setting, no data stage. */
#define KORVANE_REQUEST_SET_MODE 0x3D

/* One high-speed bulk packet on endpoint 0x83: the acquisition's block. */
#define KORVANE_BLOCK_SIZE 512
/* Most bytes a channel-two message carries after its length byte. */
#define KORVANE_MESSAGE_SIZE 255
/* A channel-two frame: the length byte and the message, at most this many
 * bytes on endpoint 0x02 and in the card's answer on 0x82. */
#define KORVANE_FRAME_SIZE (KORVANE_MESSAGE_SIZE + 1)

/* Every transfer's timeout, in milliseconds. */
#define KORVANE_TIMEOUT_MS 1000

#endif /* KORVANE_WIRE_H */
