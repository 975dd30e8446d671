// SPDX-License-Identifier: MIT
// The table of formats, the choice of a format by name or file extension, and the raw encoder.
#include "formats.h"

#include <cerrno>
#include <cstring>

#include "encoders.h"

namespace korvane::recording {

namespace {

// Wraps a constructor in a plain function, since the table's make field needs a function pointer
// and a constructor's address cannot be taken.
template <class Concrete>
std::unique_ptr<Encoder> make(Sink& sink)
{
    return std::make_unique<Concrete>(sink);
}

#if defined(KORVANE_HAVE_LIBARCHIVE)
constexpr auto kSession = make_sr_encoder;
#else
// A typed null keeps the sr row in the table, so the name is still found and make_encoder can
// answer with the row's missing text.
constexpr std::unique_ptr<Encoder> (*kSession)(Sink&) = nullptr;
#endif

// clang-format off
const Format kFormats[] = {
    {"sr", {".sr", nullptr}, "sigrok session", true, kSession, read_session,
     "this build of korvane cannot write sigrok sessions (it has no libarchive): record as raw, wav or csv, or on "
     "Linux"},
    {"wav", {".wav", nullptr}, "8-bit PCM WAV", true, make<WavEncoder>, read_wav, nullptr},
    {"csv", {".csv", nullptr}, "comma-separated text", true, make<CsvEncoder>, read_csv, nullptr},
    {"raw", {nullptr}, "the card's bytes as they came", true, make<RawEncoder>, read_raw, nullptr},
    {"json", {nullptr}, "the samples array of read --json", false, make_json_samples_encoder, nullptr, nullptr},
};
// clang-format on
constexpr const Format& kRaw = kFormats[3];

bool ends_with(const std::string& path, const char* ending)
{
    const size_t size = std::strlen(ending);
    if (path.size() < size) return false;
    for (size_t i = 0; i < size; ++i) {
        const char c = path[path.size() - size + i];
        // Only the path's letter is folded, and only in ASCII, so an ending in the table must be
        // lower case to match.
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ending[i]) return false;
    }
    return true;
}

}  // namespace

const Format* formats(size_t& count)
{
    count = sizeof kFormats / sizeof kFormats[0];
    return kFormats;
}

// The match is exact and case-sensitive, and it also finds json, which format_names leaves out.
const Format* find_format(const std::string& name)
{
    for (const Format& row : kFormats)
        if (name == row.name) return &row;
    return nullptr;
}

const Format& format_of_file(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    // The folder is cut off first so that the length test sees the bare name: "out/RUN.WAV" gives
    // wav, but "out/.wav" is all ending and gives raw.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const Format& row : kFormats)
        for (const char* const* ending = row.extensions; *ending; ++ending)
            if (name.size() > std::strlen(*ending) && ends_with(name, *ending)) return row;
    return kRaw;
}

std::string format_names(const char* separator, const char* last_separator)
{
    std::string names;
    size_t count = 0;
    for (const Format& row : kFormats) count += row.file_format;
    size_t listed = 0;
    for (const Format& row : kFormats) {
        if (!row.file_format) continue;
        // listed is tested before it grows and compared after: with four file formats, raw makes
        // it 4, equal to count, and so gets last_separator before it.
        if (listed++) names += listed == count ? last_separator : separator;
        names += row.name;
    }
    return names;
}

std::unique_ptr<Encoder> make_encoder(const std::string& name, Sink& sink, std::string& error)
{
    const Format* row = find_format(name);
    if (!row) {
        error = "unknown format '" + name + "': " + format_names();
        return nullptr;
    }
    // A row without make must have its missing text set, as a std::string cannot be assigned from
    // null.
    if (!row->make) {
        error = row->missing;
        return nullptr;
    }
    return row->make(sink);
}

std::string iso_8601(std::time_t when)
{
    char text[32];
    std::tm utc{};
#if defined(_WIN32)
    // The two platform calls take their arguments in opposite order.
    gmtime_s(&utc, &when);
#else
    gmtime_r(&when, &utc);
#endif
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool RawEncoder::write(const uint8_t* data, size_t got, size_t)
{
    const size_t wrote = sink_.write(data, got);
    // Counted before the check, so a partial write still adds the bytes the sink took: 1000 of
    // 4096 adds 1000, then returns false.
    samples_ += wrote;
    if (wrote == got) return true;
    error_ = write_error(sink_);
    return false;
}

}  // namespace korvane::recording
