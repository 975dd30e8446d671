// SPDX-License-Identifier: MIT
// PNG files of 8-bit RGB images, compressed, through a PNG library: libpng (with zlib) where the
// build has it, stb_image_write otherwise (the Windows build on Debian, whose MinGW has no libpng).
// One interface; CMake picks the backend (png_writer_libpng.cpp or png_writer_stb.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::cli {

// `pixels` (0xAARRGGBB, rows top to bottom, `width` a row; alpha dropped) as the bytes of a PNG file
// in `png`; false when the encoder fails.
bool encode_png(const uint32_t* pixels, int width, int height, std::string& png);

// The pixels as R, G, B bytes, row after row: what both backends encode.
std::vector<uint8_t> rgb_bytes(const uint32_t* pixels, int width, int height);

}  // namespace korvane::cli
