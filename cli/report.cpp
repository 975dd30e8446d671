// SPDX-License-Identifier: MIT
#include "report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace korvane_cli {

namespace {

// One schema per command, as korvane(1) documents them.
struct schema {
    const char* command;
    const char* fields[24];
};
const schema kSchemas[] = {
    {"scan", {"cards", "list", ""}},
    {"info", {"card", "bus_address", "firmware_version", "firmware_version_hex", "mode", "mode_hex", ""}},
    // "samples" first: streamed, it is printed before the other fields are known.
    {"read", {"samples", "card", "bus_address", "channel", "blocks", "block_size", "bytes", "kept_bytes", "short_reads",
                 "failed_reads", "fell_behind", "format", "sample_rate", "sample_rate_source", "file", "file_bytes",
                 "interrupted", "signal", ""}},
    {"plot", {"card", "bus_address", "input", "input_bytes", "samples", "file", "file_bytes", "width", "height",
                 "min_sample", "max_sample", "interrupted", "signal", ""}},
    {"speed", {"card", "bus_address", "reads", "block_size", "seconds", "bytes", "short_reads", "failed_reads",
                  "kb_per_s", "mb_per_s", ""}},
    {"stream", {"card", "bus_address", "block_size", "blocks", "bytes", "kept_bytes", "short_reads", "failed_reads",
                   "fell_behind", "seconds", "mb_per_s", "format", "sample_rate", "sample_rate_source", "interrupted",
                   "signal", "file", "file_bytes", ""}},
    {"selftest", {"card", "bus_address", "passed", "steps", ""}},
    {"write", {"card", "bus_address", "message_bytes", "frame_bytes", ""}},
    {"echo", {"card", "bus_address", "message_bytes", "frame_bytes", "reply_bytes", "reply", "echoed", ""}},
};
const char* const kNoFields[] = {""};

}  // namespace

const char* const* json_schema(const char* command)
{
    if (command)
        for (const schema& entry : kSchemas)
            if (std::strcmp(entry.command, command) == 0) return entry.fields;
    return kNoFields;
}

reporter::reporter(const char* command, bool json) : command_(command), json_(json)
{
    if (command)
        object_.add("command", command);
    else
        object_.add_null("command");
}

int reporter::fail(int status, const std::string& message)
{
    std::fprintf(stderr, "korvane%s%s: %s\n", command_ ? " " : "", command_ ? command_ : "", message.c_str());
    object_.add("error", message);
    return finish(status);
}

bool reporter::open_streamed_array(const char* member)
{
    streamed_ = member;
    // The array comes right after "command", where the schema of a streaming command puts it.
    return print_stdout("{\"command\":" + *object_.value("command") + "," + json_object::quote(member) + ":[");
}

int reporter::finish(int status)
{
    const char* name = command_ ? command_ : "";
    if (!json_) {
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return stdout_failed(name, errno ? errno : EIO);
        return status;
    }
    // The command's fields in the schema's order, null where not set; any other field after them.
    json_object ordered;
    ordered.add_raw("command", *object_.value("command"));
    if (streamed_) ordered.add_null(streamed_);  // its place, printed already
    for (const char* const* key = json_schema(command_); **key; ++key) {
        const std::string* value = object_.value(*key);
        if (!streamed_ || std::strcmp(*key, streamed_) != 0) ordered.add_raw(*key, value ? *value : "null");
    }
    for (const auto& [key, value] : object_.fields())
        if (key != "error") ordered.add_raw(key.c_str(), value);
    const std::string* error = object_.value("error");
    ordered.add_raw("error", error ? *error : "null");
    ordered.add("exit_status", status);
    // A streamed object has its "command" and the opened array printed already.
    const bool printed =
        streamed_ ? print_stdout("]," + ordered.members(2) + "}\n") : print_stdout(ordered.str() + "\n");
    return printed ? status : stdout_failed(name, errno ? errno : EIO);
}

bool print_stdout(const std::string& text)
{
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

int stdout_failed(const char* command, int number)
{
    if (number == EPIPE) {
#if defined(SIGPIPE)
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
#endif
        return 128 + 13;  // what a shell shows for SIGPIPE, where there is no such signal
    }
    std::fprintf(stderr, "korvane %s: cannot write standard output: %s\n", command, std::strerror(number));
    return 1;
}

}  // namespace korvane_cli
