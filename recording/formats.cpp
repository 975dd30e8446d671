// SPDX-License-Identifier: MIT
#include "encoder.h"

#include <cerrno>
#include <cstring>

#include "encoders.h"

namespace korvane_formats {

bool is_format(const std::string& name) { return name == "sr" || name == "wav" || name == "csv" || name == "raw"; }

std::string format_of_file(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "raw";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == "sr" || extension == "wav" || extension == "csv" ? extension : "raw";
}

std::unique_ptr<encoder> make_encoder(const std::string& format, byte_sink& sink, std::string& error)
{
    if (format == "raw") return std::make_unique<raw_encoder>(sink);
    if (format == "wav") return std::make_unique<wav_encoder>(sink);
    if (format == "csv") return std::make_unique<csv_encoder>(sink);
    if (format == "sr") {
#if defined(KORVANE_HAVE_LIBARCHIVE)
        return make_sr_encoder(sink);
#else
        // libarchive, which writes the session's zip archive, has no build for this platform here.
        error = "this build of korvane cannot write sigrok sessions (it has no libarchive): record as raw, wav or "
                "csv, or on Linux";
        return nullptr;
#endif
    }
    error = "unknown format '" + format + "': sr, wav, csv or raw";
    return nullptr;
}

std::string write_error(const byte_sink& sink) { return std::strerror(sink.error() ? sink.error() : EIO); }

std::string iso_8601(std::time_t when)
{
    char text[32];
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &when);
#else
    gmtime_r(&when, &utc);
#endif
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool raw_encoder::write(const uint8_t* data, size_t got, size_t)
{
    const size_t wrote = sink_.write(data, got);
    samples_ += wrote;
    if (wrote == got) return true;
    error_ = write_error(sink_);
    return false;
}

}  // namespace korvane_formats
