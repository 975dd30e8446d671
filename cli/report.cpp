// SPDX-License-Identifier: MIT
// Prints a command's report: the text checked as it is written, or its JSON object in its fields' order.
#include "report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace korvane::cli {

namespace {

const char* const kNoFields[] = {""};

}  // namespace

Reporter::Reporter(const JsonSchema* schema, bool json)
    : command_(schema ? schema->command : nullptr), fields_(schema ? schema->fields : kNoFields), json_(json)
{
    if (command_)
        object_.add("command", command_);
    else
        object_.add_null("command");
}

int Reporter::fail(int status, const std::string& message)
{
    std::fprintf(stderr, "korvane%s%s: %s\n", command_ ? " " : "", command_ ? command_ : "", message.c_str());
    object_.add("error", message);
    return finish(status);
}

bool Reporter::open_streamed_array(const char* member)
{
    streamed_ = member;
    // The array comes right after "command", where the schema of a streaming command puts it.
    return print_stdout("{\"command\":" + *object_.value("command") + "," + JsonObject::quote(member) + ":[");
}

int Reporter::finish(int status)
{
    const char* name = command_ ? command_ : "";
    if (!json_) {
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return stdout_failed(name, errno ? errno : EIO);
        return status;
    }
    // The command's fields in the schema's order, null where not set; any other field after them.
    JsonObject ordered;
    ordered.add_raw("command", *object_.value("command"));
    if (streamed_) ordered.add_null(streamed_);  // its place, printed already
    for (const char* const* key = fields_; **key; ++key) {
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

}  // namespace korvane::cli
