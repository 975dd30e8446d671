// SPDX-License-Identifier: MIT
#include "png_writer.h"

#include <algorithm>
#include <string>

namespace korvane_cli {

namespace {

// The inversions on entry and exit cancel between calls, so passing a result back as `crc`
// continues it over more data; 0 starts a new one.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t length)
{
    // Built once, on the first call: entry n is what byte n leaves after eight shifts through the
    // reflected polynomial.
    static const auto table = [] {
        struct {
            uint32_t entry[256];
        } t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.entry[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG's integers and zlib's checksum need: 512 becomes 00 00 02
// 00.
void put32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Length, type, data, CRC over type and data.
bool write_chunk(FILE* out, const char type[4], const std::string& data)
{
    std::string chunk;
    put32(chunk, static_cast<uint32_t>(data.size()));
    chunk.append(type, 4);
    chunk += data;
    // Skips the four length bytes, which the CRC does not cover.
    put32(chunk, crc32(0, reinterpret_cast<const uint8_t*>(chunk.data()) + 4, chunk.size() - 4));
    return std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
}

}  // namespace

// True means stdio took every byte; buffered data can still fail when the caller flushes or closes
// `out`.
bool write_png(FILE* out, const uint32_t* pixels, int width, int height)
{
    // Each row: filter type 0 (none), then R, G, B per pixel.
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            raw += static_cast<char>((p >> 16) & 0xFF);
            raw += static_cast<char>((p >> 8) & 0xFF);
            raw += static_cast<char>(p & 0xFF);
        }
    }

    // zlib stream: header (deflate, 32K window, no preset dictionary), stored blocks of at most
    // 65535 bytes, Adler-32 of the raw data.
    std::string zlib = "\x78\x01";
    size_t offset = 0;
    // Tested at the end, so empty data still gets its one final block. A 512 x 257 image has
    // 395009 raw bytes: six full blocks, then 1799 bytes marked last.
    do {
        const size_t length = std::min<size_t>(raw.size() - offset, 65535);
        const bool last = offset + length == raw.size();
        zlib += static_cast<char>(last ? 1 : 0);
        zlib += static_cast<char>(length & 0xFF);
        zlib += static_cast<char>(length >> 8);
        // The length again with its bits inverted, low byte first, which a decoder checks against
        // the length.
        zlib += static_cast<char>(~length & 0xFF);
        zlib += static_cast<char>((~length >> 8) & 0xFF);
        zlib.append(raw, offset, length);
        offset += length;
    } while (offset < raw.size());
    uint32_t a = 1, b = 0;
    for (const char c : raw) {
        // Reducing at each step keeps both sums below 65521, so each fits its 16-bit half of the
        // checksum.
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    put32(zlib, (b << 16) | a);

    std::string header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header += "\x08\x02";      // 8 bits a channel, RGB
    // Appended by count, since a literal of zeros would end at its first one and add nothing.
    header.append(3, '\0');    // deflate, adaptive filtering, no interlace
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    // Eight bytes leave out the literal's terminating zero; the first failed write stops the rest,
    // with what went before already in `out`.
    return std::fwrite(kSignature, 1, 8, out) == 8 && write_chunk(out, "IHDR", header) &&
           write_chunk(out, "IDAT", zlib) && write_chunk(out, "IEND", std::string());
}

}  // namespace korvane_cli
