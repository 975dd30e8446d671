// SPDX-License-Identifier: MIT
// Resource tables (templates, strings, icons), the string type and icon conversion.
#include "../Resources.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include <QtGui/QImage>

#include "Widgets.h"

// Keeps the tables that static initialisers fill with templates, strings and icons, and turns
// icons into Qt images on demand. Lookups hand out pointers into the tables; an icon's address
// then serves as its handle and, with the wanted size, as the key of the image cache. Because a
// replaced icon keeps its address, registering it must also drop its cached images.
const uint32_t kIconPalette[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

namespace {

// Function-local statics: registration runs from static initialisers in other translation units.
std::map<int, DialogTemplate>& Dialogs() {
  static std::map<int, DialogTemplate> table;
  return table;
}
std::map<int, std::string>& Strings() {
  static std::map<int, std::string> table;
  return table;
}
std::map<int, IconResource>& Icons() {
  static std::map<int, IconResource> table;
  return table;
}

}  // namespace

void RegisterDialogTemplate(const DialogTemplate& tpl) { Dialogs()[tpl.id] = tpl; }
void RegisterString(int id, const char* utf8) { Strings()[id] = utf8 ? utf8 : ""; }
// The images are forgotten before the slot is overwritten; otherwise the unchanged address would
// keep finding the old picture.
void RegisterIcon(const IconResource& icon) {
  IconResource& slot = Icons()[icon.id];
  platform_detail::ForgetCachedIcon(&slot);
  slot = icon;
}

// The pointer stays valid as more templates are added, since map nodes do not move; registering
// the same id again changes the object it points to.
const DialogTemplate* FindDialogTemplate(int id) {
  auto it = Dialogs().find(id);
  return it == Dialogs().end() ? nullptr : &it->second;
}
const IconResource* FindIcon(int id) {
  auto it = Icons().find(id);
  return it == Icons().end() ? nullptr : &it->second;
}
const char* FindString(int id) {
  auto it = Strings().find(id);
  return it == Strings().end() ? nullptr : it->second.c_str();
}

BOOL String::LoadString(UINT id) {
  const char* s = FindString(static_cast<int>(id));
  m_str = s ? s : "";
  // A registered empty string still counts as found.
  return s != nullptr;
}

void String::Format(const char* fmt, ...) {
  va_list args;
  // The first vsnprintf uses up args, so a copy is kept for a second pass. A result of 255
  // characters fits the buffer with its terminator; 256 or more takes the second pass.
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) {
    m_str.clear();
  } else if (static_cast<size_t>(n) < sizeof small) {
    m_str.assign(small, static_cast<size_t>(n));
  } else {
    m_str.resize(static_cast<size_t>(n));
    vsnprintf(m_str.data(), static_cast<size_t>(n) + 1, fmt, copy);
  }
  va_end(copy);
}

namespace platform_detail {

namespace {
// Prefers an exact size, then the nearest width; on a tie the earlier image stays, so 24 wanted
// from 32 and 16 gives whichever is listed first.
const IconImage* PickImage(HICON icon, int size) {
  if (!icon || icon->images.empty()) return nullptr;
  const IconImage* best = &icon->images.front();
  for (const IconImage& img : icon->images) {
    if (img.width == size && img.height == size) return &img;
    if (std::abs(img.width - size) < std::abs(best->width - size)) best = &img;
  }
  return best;
}

struct CachedIcon {
  QImage image;
  bool transparent = false;
};
std::map<std::pair<HICON, int>, CachedIcon>& IconCache() {
  static std::map<std::pair<HICON, int>, CachedIcon> cache;
  return cache;
}

// Failures are cached as well, as a null image. A mask counts only if it has one entry per pixel.
CachedIcon& Lookup(HICON icon, int size) {
  auto key = std::make_pair(icon, size);
  auto it = IconCache().find(key);
  if (it != IconCache().end()) return it->second;
  CachedIcon entry;
  if (const IconImage* img = PickImage(icon, size)) {
    if (img->width > 0 && img->height > 0 &&
        img->pixels.size() >= static_cast<size_t>(img->width) * static_cast<size_t>(img->height)) {
      entry.image = QImage(img->width, img->height, QImage::Format_ARGB32_Premultiplied);
      const bool masked = img->mask.size() == img->pixels.size();
      for (int y = 0; y < img->height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(entry.image.scanLine(y));
        for (int x = 0; x < img->width; ++x) {
          size_t i = static_cast<size_t>(y) * static_cast<size_t>(img->width) + static_cast<size_t>(x);
          if (masked && img->mask[i]) {
            row[x] = 0;
            entry.transparent = true;
          } else {
            // Only the low four bits pick the colour: 0x09 gives 0xFFFF0000.
            row[x] = 0xFF000000u | kIconPalette[img->pixels[i] & 0x0F];
          }
        }
      }
    }
  }
  return IconCache().emplace(key, std::move(entry)).first->second;
}
}  // namespace

QImage& CachedIconImage(HICON icon, int size) { return Lookup(icon, size).image; }
bool IconHasTransparency(HICON icon, int size) { return Lookup(icon, size).transparent; }
// References from CachedIconImage to the erased entries end here.
void ForgetCachedIcon(HICON icon) {
  auto& cache = IconCache();
  for (auto it = cache.begin(); it != cache.end();) it = it->first.first == icon ? cache.erase(it) : std::next(it);
}

}  // namespace platform_detail
