// SPDX-License-Identifier: MIT
// Icon resources as system icons: made from the same pictures the resource table holds, once per
// handle and size.
#include "win32.h"

#include <vector>

#include "../common/backend.h"

namespace platform_detail {

namespace {
// The key is the resource's address plus the requested size, so one resource may have several
// entries. A null value records a failed attempt.
std::map<std::pair<HICON, int>, WinIcon>& IconCache()
{
    static std::map<std::pair<HICON, int>, WinIcon> cache;
    return cache;
}

// Compares widths alone: an exact match returns at once, otherwise the nearest wins and a tie
// keeps the earlier image. With widths 16 and 48 and size 32, both are 16 away, so the 16 stays.
const IconImage* PickImage(HICON icon, int size)
{
    if (!icon || icon->images.empty()) return nullptr;
    const IconImage* best = &icon->images.front();
    for (const IconImage& image : icon->images) {
        if (image.width == size) return &image;
        if (std::abs(image.width - size) < std::abs(best->width - size)) best = &image;
    }
    return best;
}

WinIcon MakeIcon(const IconImage& image)
{
    const int w = image.width, h = image.height;
    // The loops below index pixels up to w * h - 1, so a shorter array is refused here.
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
    const int maskStride = ((w + 15) / 16) * 2;
    // For w = 20 a row takes (35 / 16) * 2 = 4 bytes.
    std::vector<uint8_t> mask(static_cast<size_t>(maskStride) * h, 0);
    // A mask of any other length is ignored and the whole icon is opaque.
    const bool masked = image.mask.size() == image.pixels.size();
    auto* out = static_cast<uint32_t*>(bits);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const bool transparent = masked && image.mask[i];
            out[i] = transparent ? 0 : kIconPalette[image.pixels[i] & 0x0F];
            // The leftmost pixel is the high bit: x = 10 sets 0x20 in the row's second byte.
            if (transparent) mask[static_cast<size_t>(y) * maskStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    HBITMAP maskBitmap = CreateBitmap(w, h, 1, 1, mask.data());
    ICONINFO iconInfo{};
    iconInfo.fIcon = TRUE;
    iconInfo.hbmMask = maskBitmap;
    iconInfo.hbmColor = colour;
    WinIcon result = CreateIconIndirect(&iconInfo);
    // CreateIconIndirect copies both bitmaps, so they are released here whether or not it
    // succeeded.
    DeleteObject(maskBitmap);
    DeleteObject(colour);
    return result;
}
}  // namespace

// The cache keeps ownership of the returned handle, so callers must not destroy it; it stays valid
// until ForgetCachedIcon is called for the same icon.
WinIcon SystemIcon(HICON icon, int size)
{
    if (!icon) return nullptr;
    auto key = std::make_pair(icon, size);
    auto it = IconCache().find(key);
    if (it != IconCache().end()) return it->second;
    const IconImage* image = PickImage(icon, size);
    WinIcon made = image ? MakeIcon(*image) : nullptr;
    // Null is stored too, so a failed picture is not tried again on each call.
    IconCache()[key] = made;
    return made;
}

// Drops the icon's entries at every size. Without this, a later resource at the same address would
// get the old picture.
void ForgetCachedIcon(HICON icon)
{
    auto& cache = IconCache();
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.first == icon) {
            if (it->second) DestroyIcon(it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace platform_detail
