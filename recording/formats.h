// SPDX-License-Identifier: MIT
// The one table of formats (formats.cpp): each format's name, file extensions, encoder and reader.
// The tool's option parser and its choice by extension, `plot --input`, the Python module and the
// man page's list all read it. A new format is a file of its own (its encoder, and its reader when
// it has one) and a row in the table.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "encoder.h"
#include "recording_reader.h"

namespace korvane::recording {

struct Format {
    const char* name;           // what --format takes: "sr"
    const char* extensions[3];  // the file name endings that choose it, lower case: ".sr"; null-ended
    const char* description;    // for --help and the man page: "sigrok session"
    bool file_format;           // false for the samples of `read --json`, which no -o chooses
    // The encoder writing to `sink` (which must outlive it); null where this build cannot write it.
    std::unique_ptr<Encoder> (*make)(Sink& sink);
    // Reads a file of this format back (null: none); see recording_reader.h.
    SampleReader read;
    const char* missing;  // why this build cannot write (or read) it, when make is null
};

// Every format, in the order the help lists them; `count` rows.
const Format* formats(size_t& count);
// The format named `name`, or null.
const Format* find_format(const std::string& name);
// The format a file name's extension asks for; raw for any other name.
const Format& format_of_file(const std::string& path);
// The file formats' names as a list for a message: "sr, wav, csv or raw" ("sr|wav|csv|raw" with "|").
std::string format_names(const char* separator = ", ", const char* last_separator = " or ");

// The encoder of `format` writing to `sink`; nullptr with the reason when there is no such format or
// this build cannot write it.
std::unique_ptr<Encoder> make_encoder(const std::string& format, Sink& sink, std::string& error);

// "2026-12-25T15:43:20Z": UTC, to the second.
std::string iso_8601(std::time_t when);

}  // namespace korvane::recording
