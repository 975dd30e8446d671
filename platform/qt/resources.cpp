// SPDX-License-Identifier: MIT
// Icon resources as Qt images, cached per handle and size.
#include "../resources.h"

#include <cstdlib>
#include <map>

#include <QtGui/QImage>

#include "widgets.h"

namespace korvane::platform {

namespace {
// Converts an icon's palette pixels and mask into a QImage and keeps the result per handle and
// requested size. The accessors both go through lookup, which converts on the first request and
// afterwards returns the stored entry. Entries stay until ForgetCachedIcon removes every size of a
// handle.
const IconImage* pick_image(HICON icon, int size)
{
    if (!icon || icon->images.empty()) return nullptr;
    const IconImage* best = &icon->images.front();
    for (const IconImage& img : icon->images) {
        if (img.width == size && img.height == size) return &img;
        // Without an exact match the nearest width wins and height is ignored. On a tie the
        // earlier image stays: for size 32, a 16 listed before a 48 is kept.
        if (std::abs(img.width - size) < std::abs(best->width - size)) best = &img;
    }
    return best;
}

struct CachedIcon {
    QImage image;
    bool transparent = false;
};
std::map<std::pair<HICON, int>, CachedIcon>& icon_cache()
{
    static std::map<std::pair<HICON, int>, CachedIcon> cache;
    return cache;
}

CachedIcon& lookup(HICON icon, int size)
{
    auto key = std::make_pair(icon, size);
    auto it = icon_cache().find(key);
    if (it != icon_cache().end()) return it->second;
    CachedIcon entry;
    if (const IconImage* img = pick_image(icon, size)) {
        if (img->width > 0 && img->height > 0 &&
            img->pixels.size() >= static_cast<size_t>(img->width) * static_cast<size_t>(img->height)) {
            entry.image = QImage(img->width, img->height, QImage::Format_ARGB32_Premultiplied);
            // A mask of any other length is ignored and the icon becomes fully opaque.
            const bool masked = img->mask.size() == img->pixels.size();
            for (int y = 0; y < img->height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(entry.image.scanLine(y));
                for (int x = 0; x < img->width; ++x) {
                    size_t i = static_cast<size_t>(y) * static_cast<size_t>(img->width) + static_cast<size_t>(x);
                    if (masked && img->mask[i]) {
                        row[x] = 0;
                        entry.transparent = true;
                    } else {
                        // The low four bits index the palette, so a value of 0x1A uses entry 10.
                        row[x] = 0xFF000000u | kIconPalette[img->pixels[i] & 0x0F];
                    }
                }
            }
        }
    }
    // A failed conversion is stored too, as a null image, and is not retried. Map nodes do not
    // move, so returned references survive later insertions.
    return icon_cache().emplace(key, std::move(entry)).first->second;
}
}  // namespace

QImage& cached_icon_image(HICON icon, int size) { return lookup(icon, size).image; }
bool icon_has_transparency(HICON icon, int size) { return lookup(icon, size).transparent; }
// Needed before a handle's address can be reused, or a new icon there would get the old pictures.
// References obtained earlier for this icon become invalid.
void ForgetCachedIcon(HICON icon)
{
    auto& cache = icon_cache();
    for (auto it = cache.begin(); it != cache.end();) it = it->first.first == icon ? cache.erase(it) : std::next(it);
}

}  // namespace korvane::platform
