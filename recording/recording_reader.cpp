// SPDX-License-Identifier: MIT
// Reads the samples of a raw, WAV, CSV or sigrok session file back, piece by piece.
#include "recording_reader.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "formats.h"
#include "utf8_files.h"

#if defined(KORVANE_HAVE_LIBARCHIVE)
#include <archive.h>
#include <archive_entry.h>
#endif

namespace korvane::recording {

namespace {

constexpr size_t kPiece = 64 * 1024;

// True, with the reason, once `stop` says the reading should end.
bool stopped(const StopCheck& stop, std::string& error)
{
    if (!stop || !stop()) return false;
    error = "stopped";
    return true;
}

// Where a WAV file's data chunk starts and how many bytes it has (clipped to the file, since a header
// that was never patched says "to the end").
bool wav_data(std::ifstream& in, uint64_t file_size, uint64_t& at, uint64_t& size, std::string& error)
{
    char head[12];
    if (!in.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    uint64_t position = 12;
    bool eight_bit_mono = false;
    while (in.read(head, 8)) {
        const uint32_t chunk = static_cast<uint8_t>(head[4]) | static_cast<uint8_t>(head[5]) << 8 |
                               static_cast<uint8_t>(head[6]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(head[7])) << 24;
        position += 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            char format[16] = {};
            in.read(format, 16);
            in.seekg(static_cast<std::streamoff>(position));
            // PCM, one channel, 8 bits: the card's bytes.
            eight_bit_mono = format[0] == 1 && format[1] == 0 && format[2] == 1 && format[3] == 0 && format[14] == 8;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!eight_bit_mono) break;
            at = position;
            size = std::min<uint64_t>(chunk, file_size - position);
            in.seekg(static_cast<std::streamoff>(at));
            return true;
        }
        position += chunk + (chunk & 1);
        in.seekg(static_cast<std::streamoff>(position));
    }
    error = "not an 8-bit mono PCM WAV file";
    return false;
}

// Raw bytes or a WAV data chunk: the bytes as they are.
bool read_bytes(const std::string& path, bool wav, uint64_t limit, const SampleConsumer* consume, uint64_t& count,
    const StopCheck& stop, std::string& error)
{
    std::ifstream in(recording::utf8_files::path_of(path), std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const uint64_t file_size = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    uint64_t at = 0, size = file_size;
    if (wav && !wav_data(in, file_size, at, size, error)) return false;
    count = std::min(size, limit);
    if (!consume) return true;
    std::vector<char> piece(kPiece);
    for (uint64_t done = 0; done < count;) {
        if (stopped(stop, error)) return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, count - done));
        if (!in.read(piece.data(), static_cast<std::streamsize>(want))) {
            error = "cannot read " + path;
            return false;
        }
        (*consume)(reinterpret_cast<const uint8_t*>(piece.data()), want);
        done += want;
    }
    return true;
}

// A sample's field: digits (a fraction after them, as some tools write "131.000", is dropped) for a
// code from 0 to 255; blanks and a carriage return around it are allowed. False for anything else.
bool parse_csv_value(std::string_view field, uint8_t& value)
{
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t' || field.back() == '\r'))
        field.remove_suffix(1);
    size_t at = 0;
    unsigned number = 0;
    for (; at < field.size() && field[at] >= '0' && field[at] <= '9'; ++at) {
        number = number * 10 + static_cast<unsigned>(field[at] - '0');
        if (number > 255) return false;
    }
    if (at == 0) return false;
    if (at < field.size() && field[at] == '.') {
        ++at;
        while (at < field.size() && field[at] >= '0' && field[at] <= '9') ++at;
    }
    if (at != field.size()) return false;
    value = static_cast<uint8_t>(number);
    return true;
}

}  // namespace

bool read_raw(const std::string& path, uint64_t limit, const SampleConsumer* consume, uint64_t& count,
    const StopCheck& stop, std::string& error)
{
    return read_bytes(path, false, limit, consume, count, stop, error);
}

bool read_wav(const std::string& path, uint64_t limit, const SampleConsumer* consume, uint64_t& count,
    const StopCheck& stop, std::string& error)
{
    return read_bytes(path, true, limit, consume, count, stop, error);
}

// The last field of each line after the column line; '#' lines are comments. A line is read into a
// buffer of kLongestCsvLine bytes, so a file with no line ends (or a line of any length) needs no more.
bool read_csv(const std::string& path, uint64_t limit, const SampleConsumer* consume, uint64_t& count,
    const StopCheck& stop, std::string& error)
{
    std::ifstream in(recording::utf8_files::path_of(path), std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(kLongestCsvLine + 1);  // and the NUL getline ends it with
    bool columns = false;
    std::vector<uint8_t> piece;
    count = 0;
    size_t unchecked = 0;  // bytes read since the stop check was last asked
    for (uint64_t number = 1; count < limit; ++number) {
        if (unchecked >= kPiece) {
            unchecked = 0;
            if (stopped(stop, error)) return false;
        }
        in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        unchecked += static_cast<size_t>(in.gcount());
        if (in.fail()) {
            if (in.eof()) break;  // no more lines
            if (!in.bad() && in.gcount() == static_cast<std::streamsize>(kLongestCsvLine)) {
                error = path + ": line " + std::to_string(number) + " is longer than " +
                        std::to_string(kLongestCsvLine) + " bytes (not a recording's CSV)";
            } else {
                error = "cannot read " + path;
            }
            return false;
        }
        // gcount counts the line end too, when there was one.
        const size_t length = static_cast<size_t>(in.gcount()) - (in.eof() ? 0 : 1);
        const std::string_view line(buffer.data(), length);
        if (line.empty() || line == "\r" || line[0] == '#') continue;
        if (!columns) {
            columns = true;  // block,sample[,time],value
            continue;
        }
        const size_t comma = line.rfind(',');
        uint8_t value = 0;
        if (!parse_csv_value(line.substr(comma == std::string_view::npos ? 0 : comma + 1), value)) {
            error = path + ": line " + std::to_string(number) + " holds no value from 0 to 255 (after sample " +
                    std::to_string(count) + ")";
            return false;
        }
        ++count;
        if (!consume) continue;
        piece.push_back(value);
        if (piece.size() == kPiece) {
            (*consume)(piece.data(), piece.size());
            piece.clear();
        }
    }
    if (consume && !piece.empty()) (*consume)(piece.data(), piece.size());
    return true;
}

#if defined(KORVANE_HAVE_LIBARCHIVE)
// The floats of analog channel 1's chunks, rounded to codes. The chunks are read in the archive's
// order, which is the order of their numbers in the files libsigrok and this tool write.
bool read_session(const std::string& path, uint64_t limit, const SampleConsumer* consume, uint64_t& count,
    const StopCheck& stop, std::string& error)
{
    archive* zip = archive_read_new();
    archive_read_support_format_zip_seekable(zip);
    if (archive_read_open_filename(zip, path.c_str(), kPiece) != ARCHIVE_OK) {
        error = "cannot read " + path + ": " + archive_error_string(zip);
        archive_read_free(zip);
        return false;
    }
    std::vector<float> floats(kPiece / sizeof(float));
    std::vector<uint8_t> codes(floats.size());
    unsigned next_chunk = 1;
    count = 0;
    archive_entry* entry = nullptr;
    bool read = true;
    while (read && count < limit && !stopped(stop, error) && archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
        if (std::string(archive_entry_pathname(entry)).rfind("analog-1-1-", 0) != 0) continue;
        if (archive_entry_pathname(entry) != "analog-1-1-" + std::to_string(next_chunk++)) {
            error = path + ": the analog chunks are out of order";
            read = false;
        } else if (!consume) {
            // Counting: the central directory knows each chunk's size.
            count = std::min(limit, count + static_cast<uint64_t>(archive_entry_size(entry)) / sizeof(float));
            continue;
        }
        la_ssize_t got = 0;
        while (read && count < limit && !stopped(stop, error) &&
               (got = archive_read_data(zip, floats.data(), kPiece)) > 0) {
            size_t n = static_cast<size_t>(got) / sizeof(float);
            if (n > limit - count) n = static_cast<size_t>(limit - count);
            // A value beyond the codes (an infinity included) is the nearest code; NaN is no sample.
            for (size_t i = 0; i < n; ++i) {
                const float v = std::round(floats[i]);
                if (std::isnan(v)) {
                    error = path + ": sample " + std::to_string(count + i) + " is not a number (NaN)";
                    read = false;
                    break;
                }
                codes[i] = v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
            }
            if (!read) break;
            (*consume)(codes.data(), n);
            count += n;
        }
        if (got < 0) {
            error = "cannot read " + path + ": " + archive_error_string(zip);
            read = false;
        }
    }
    archive_read_free(zip);
    return read && !stopped(stop, error);
}
#else
bool read_session(const std::string&, uint64_t, const SampleConsumer*, uint64_t&, const StopCheck&, std::string& error)
{
    error = "this build of korvane cannot read sigrok sessions (it has no libarchive)";
    return false;
}
#endif

namespace {

bool read_any(const std::string& path, uint64_t limit, const SampleConsumer* consume, uint64_t& count,
    const StopCheck& stop, std::string& error)
{
    if (!is_regular_file(path, error)) return false;
    const Format& chosen = format_of_file(path);
    if (!chosen.read) {
        error = "cannot read " + std::string(chosen.name) + " files back";
        return false;
    }
    return chosen.read(path, limit, consume, count, stop, error);
}

}  // namespace

bool is_regular_file(const std::string& path, std::string& error)
{
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(recording::utf8_files::path_of(path), ec).type();
    if (ec) {
        error = "cannot read " + path + ": " + ec.message();
        return false;
    }
    if (type == std::filesystem::file_type::regular) return true;
    error = path + (type == std::filesystem::file_type::directory ? " is a folder" : " is not a regular file") +
            ": a recording is read twice, to count its samples and to draw them";
    return false;
}

bool count_samples(const std::string& path, uint64_t& count, std::string& error, const StopCheck& stop)
{
    return read_any(path, UINT64_MAX, nullptr, count, stop, error);
}

bool read_samples(
    const std::string& path, uint64_t limit, const SampleConsumer& consume, std::string& error, const StopCheck& stop)
{
    uint64_t count = 0;
    return read_any(path, limit, &consume, count, stop, error);
}

}  // namespace korvane::recording
