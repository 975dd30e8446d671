// SPDX-License-Identifier: MIT
// The PNG backend on libpng's simplified write interface (zlib compression at its default level).
#include <png.h>

#include "png_writer.h"

namespace korvane::cli {

bool encode_png(const uint32_t* pixels, int width, int height, std::string& png)
{
    const std::vector<uint8_t> rgb = rgb_bytes(pixels, width, height);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) return false;
    png.resize(size);
    const bool written = png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr) != 0;
    png.resize(size);
    png_image_free(&image);
    return written;
}

}  // namespace korvane::cli
