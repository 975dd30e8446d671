// SPDX-License-Identifier: MIT
// The PNG backend on stb_image_write (its own deflate), for a build without libpng.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "png_writer.h"

namespace korvane::cli {

namespace {

extern "C" void append_bytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

bool encode_png(const uint32_t* pixels, int width, int height, std::string& png)
{
    const std::vector<uint8_t> rgb = rgb_bytes(pixels, width, height);
    png.clear();
    return stbi_write_png_to_func(append_bytes, &png, width, height, 3, rgb.data(), 3 * width) != 0;
}

}  // namespace korvane::cli
