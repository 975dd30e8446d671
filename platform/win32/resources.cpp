// SPDX-License-Identifier: MIT
// Icon resources as system icons: made from the same pictures the resource table holds, once per
// handle and size.
#include "win32.h"

#include <vector>

#include "../common/backend.h"

namespace korvane::platform {

namespace {
// Keyed by handle and requested size, not by the width of the picture chosen. The map owns the
// icons in it, and null entries record failed attempts.
std::map<std::pair<HICON, int>, WinIcon>& icon_cache()
{
    static std::map<std::pair<HICON, int>, WinIcon> cache;
    return cache;
}

// An exact width wins at once, otherwise the nearest. On a tie the earlier picture stays: for size
// 40, with 32 listed before 48, it is 32.
const IconImage* pick_image(HICON icon, int size)
{
    if (!icon || icon->images.empty()) return nullptr;
    const IconImage* best = &icon->images.front();
    for (const IconImage& image : icon->images) {
        if (image.width == size) return &image;
        if (std::abs(image.width - size) < std::abs(best->width - size)) best = &image;
    }
    return best;
}

WinIcon make_icon(const IconImage& image)
{
    const int w = image.width, h = image.height;
    // The loops below read pixels up to index w * h - 1, so a shorter array is refused here.
    if (w <= 0 || h <= 0 || image.pixels.size() < static_cast<size_t>(w) * h) return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!colour) return nullptr;
    // The AND mask: one bit a pixel, rows padded to 16 bits, 1 = transparent.
    const int mask_stride = ((w + 15) / 16) * 2;
    // A width of 20 gives a stride of (35 / 16) * 2 = 4 bytes.
    std::vector<uint8_t> mask(static_cast<size_t>(mask_stride) * h, 0);
    // Without a mask entry for each pixel, the whole picture is drawn opaque.
    const bool masked = image.mask.size() == image.pixels.size();
    auto* out = static_cast<uint32_t*>(bits);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const bool transparent = masked && image.mask[i];
            out[i] = transparent ? 0 : kIconPalette[image.pixels[i] & 0x0F];
            // The leftmost pixel is the high bit: x = 10 sets 0x20 in the row's second byte.
            if (transparent)
                mask[static_cast<size_t>(y) * mask_stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    HBITMAP mask_bitmap = CreateBitmap(w, h, 1, 1, mask.data());
    ICONINFO icon_info{};
    icon_info.fIcon = TRUE;
    icon_info.hbmMask = mask_bitmap;
    icon_info.hbmColor = colour;
    WinIcon result = CreateIconIndirect(&icon_info);
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
    DeleteObject(mask_bitmap);
    DeleteObject(colour);
    return result;
}
}  // namespace

// The icon stays the cache's: callers must not destroy it, and it is valid until ForgetCachedIcon.
WinIcon system_icon(HICON icon, int size)
{
    if (!icon) return nullptr;
    auto key = std::make_pair(icon, size);
    auto it = icon_cache().find(key);
    // A cached null is returned too, so a failure is not retried.
    if (it != icon_cache().end()) return it->second;
    const IconImage* image = pick_image(icon, size);
    WinIcon made = image ? make_icon(*image) : nullptr;
    icon_cache()[key] = made;
    return made;
}

// Drops every size of the handle. Keys are addresses, so a later icon at the same address would
// otherwise get the old pictures.
void ForgetCachedIcon(HICON icon)
{
    auto& cache = icon_cache();
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.first == icon) {
            if (it->second) DestroyIcon(it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace korvane::platform
