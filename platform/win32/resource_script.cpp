// SPDX-License-Identifier: MIT
// Build tool, run on the build machine: writes the program's registered resources (dialog
// templates, strings, icons, the version block) as a resource script for windres, with an .ico file
// per icon, so that the executable carries the same templates the Qt build registers at run time.
//
// Usage: resource_script <script.rc> <folder for the .ico files>
// The program's registration routine is named by KORVANE_REGISTER_RESOURCES at compile time.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../resources.h"
#include "../common/backend.h"

void KORVANE_REGISTER_RESOURCES();

// Nothing is cached from icons here.
void korvane::platform::ForgetCachedIcon(HICON) {}

namespace {

// A wide string literal: ASCII as it is, everything else as \xHHHH escapes (closing and reopening
// the literal after an escape, so that a following hex digit is not read as part of it).
std::string wide(const char* utf8)
{
    std::string out = "L\"";
    const auto* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    char hex[16];
    while (*p) {
        uint32_t c = *p++;
        if (c >= 0x80) {
            const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            c &= 0x3F >> extra;
            for (int i = 0; i < extra && *p; ++i) c = (c << 6) | (*p++ & 0x3F);
            if (c > 0xFFFF) {  // a surrogate pair
                c -= 0x10000;
                snprintf(hex, sizeof hex, "\\x%04X\\x%04X", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
            } else {
                snprintf(hex, sizeof hex, "\\x%04X", c);
            }
            out += hex;
            if (isxdigit(*p)) out += "\" L\"";
        } else if (c == '"') {
            out += "\"\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

const char* class_of(ControlKind kind)
{
    switch (kind) {
    case PushButton:
    case DefPushButton:
    case CheckBox:
        return "\"Button\"";
    case ComboBox:
        return "\"ComboBox\"";
    case Static:
    case IconStatic:
    default:
        return "\"Static\"";
    }
}

// The style as windres should store it: CONTROL adds WS_CHILD | WS_VISIBLE unless told NOT to.
std::string control_style(uint32_t style)
{
    std::string text = hex(style);
    if (!(style & WS_VISIBLE)) text += " | NOT 0x10000000";
    if (!(style & WS_CHILD)) text += " | NOT 0x40000000";
    return text;
}

void write_dialog(std::ostream& rc, const DialogTemplate& t)
{
    rc << t.id << (t.extended ? " DIALOGEX " : " DIALOG ") << t.x << ", " << t.y << ", " << t.cx << ", " << t.cy
       << "\n";
    rc << "STYLE " << hex(t.style) << "\n";
    if (t.exStyle) rc << "EXSTYLE " << hex(t.exStyle) << "\n";
    if (t.caption) rc << "CAPTION " << wide(t.caption) << "\n";
    if (t.fontFace) {
        rc << "FONT " << t.pointSize << ", " << wide(t.fontFace);
        if (t.extended)
            rc << ", " << t.weight << ", " << (t.italic ? 1 : 0) << ", " << hex(static_cast<uint32_t>(t.charset));
        rc << "\n";
    }
    rc << "BEGIN\n";
    for (const ControlTemplate& c : t.controls) {
        rc << "  CONTROL ";
        if (c.kind == IconStatic)
            rc << c.iconId;
        else
            rc << wide(c.text);
        rc << ", " << c.id << ", " << class_of(c.kind) << ", " << control_style(c.style) << ", " << c.x << ", " << c.y
           << ", " << c.cx << ", " << c.cy;
        if (t.extended && c.exStyle) rc << ", " << hex(c.exStyle);
        rc << "\n";
    }
    rc << "END\n\n";
}

void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One 32-bit image with alpha and its AND mask, as an .ico entry holds it (rows bottom-up).
std::string icon_bitmap(const IconImage& image)
{
    const int w = image.width, h = image.height;
    const bool masked = image.mask.size() == image.pixels.size();
    std::string out;
    put32(out, 40);
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(h * 2));
    put16(out, 1);
    put16(out, 32);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const bool transparent = masked && image.mask[i];
            put32(out, transparent ? 0 : 0xFF000000u | kIconPalette[image.pixels[i] & 0x0F]);
        }
    }
    const int stride = ((w + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        std::string row(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < w; ++x) {
            if (masked && image.mask[static_cast<size_t>(y) * w + x]) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
        out += row;
    }
    return out;
}

bool write_icon(const std::string& path, const IconResource& icon)
{
    std::string directory, images;
    put16(directory, 0);
    put16(directory, 1);
    put16(directory, static_cast<uint32_t>(icon.images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(icon.images.size());
    for (const IconImage& image : icon.images) {
        const std::string bitmap = icon_bitmap(image);
        directory += static_cast<char>(image.width >= 256 ? 0 : image.width);
        directory += static_cast<char>(image.height >= 256 ? 0 : image.height);
        directory += '\0';
        directory += '\0';
        put16(directory, 1);
        put16(directory, 32);
        put32(directory, static_cast<uint32_t>(bitmap.size()));
        put32(directory, offset);
        offset += static_cast<uint32_t>(bitmap.size());
        images += bitmap;
    }
    std::ofstream file(path, std::ios::binary);
    file << directory << images;
    return static_cast<bool>(file);
}

// "1.0.0.1" -> "1,0,0,1"
std::string version_numbers(const std::string& dotted)
{
    std::string out = dotted;
    for (char& c : out) {
        if (c == '.') c = ',';
    }
    return out;
}

// The version block and the manifest through the template every binary we ship takes
// (cmake/win32/version.rc), given the registered block's fields; the file's description is the
// product's name, as Task Manager shows it.
void write_version(std::ostream& rc, const VersionResource& v)
{
    char block[16];
    snprintf(block, sizeof block, "%04X%04X", v.language & 0xFFFF, v.codePage & 0xFFFF);
    rc << "#define KORVANE_RC_FILE_NUMBERS " << version_numbers(v.fileVersion) << "\n"
       << "#define KORVANE_RC_FILE_VERSION " << wide(v.fileVersion.c_str()) << "\n"
       << "#define KORVANE_RC_PRODUCT_NUMBERS " << version_numbers(v.productVersion) << "\n"
       << "#define KORVANE_RC_PRODUCT_VERSION " << wide(v.productVersion.c_str()) << "\n"
       << "#define KORVANE_RC_FILE_DESCRIPTION " << wide(v.productName.c_str()) << "\n"
       << "#define KORVANE_RC_INTERNAL_NAME " << wide(v.internalName.c_str()) << "\n"
       << "#define KORVANE_RC_ORIGINAL_FILENAME " << wide(v.originalFilename.c_str()) << "\n"
       << "#define KORVANE_RC_PRODUCT_NAME " << wide(v.productName.c_str()) << "\n"
       << "#define KORVANE_RC_VERSION_LANGUAGE " << hex(v.language & 0xFFFF) << "\n"
       << "#define KORVANE_RC_VERSION_BLOCK \"" << block << "\"\n"
       << "#define KORVANE_RC_FILE_TYPE 1\n"
       << "#define KORVANE_RC_MANIFEST \"" KORVANE_WIN32_TEMPLATES "/program.manifest\"\n"
       << "#include \"" KORVANE_WIN32_TEMPLATES "/version.rc\"\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <script.rc> <icon folder>\n", argv[0]);
        return 2;
    }
    KORVANE_REGISTER_RESOURCES();
    std::ostringstream rc;
    const VersionResource* version = FindVersion();
    const unsigned language = version ? version->language : 0x0804;
    rc << "// Generated from the program's registered resources; do not edit.\n";
    rc << "LANGUAGE " << (language & 0x3FF) << ", " << (language >> 10) << "\n\n";
    for (int id : RegisteredIcons()) {
        const std::string file = std::string(argv[2]) + "/icon" + std::to_string(id) + ".ico";
        if (!write_icon(file, *FindIcon(id))) {
            fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
        rc << id << " ICON \"" << file << "\"\n";
    }
    rc << "\n";
    for (int id : RegisteredDialogTemplates()) write_dialog(rc, *FindDialogTemplate(id));
    const std::vector<int> strings = RegisteredStrings();
    if (!strings.empty()) {
        rc << "STRINGTABLE\nBEGIN\n";
        for (int id : strings) rc << "  " << id << ", " << wide(FindString(id)) << "\n";
        rc << "END\n\n";
    }
    if (version) write_version(rc, *version);
    std::ofstream out(argv[1]);
    out << rc.str();
    return out ? 0 : 1;
}
