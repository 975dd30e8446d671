// SPDX-License-Identifier: MIT
// PNG files of 8-bit RGB images, with no compression library: the image data goes into stored
// (uncompressed) deflate blocks, which every PNG reader accepts and which builds the same everywhere.
#pragma once

#include <cstdint>
#include <cstdio>

namespace korvane_cli {

// Writes `pixels` (0xAARRGGBB, rows top to bottom, `width` a row; alpha dropped) as a PNG. False on a
// write error.
bool write_png(FILE* out, const uint32_t* pixels, int width, int height);

}  // namespace korvane_cli
