// SPDX-License-Identifier: MIT
// What one command tells: text on standard output, or with --json one object there whose fields are
// the command's schema (the same fields on success and on failure, null where not known), then
// "error" (null on success) and "exit_status". Errors also go to standard error as a line, so that a
// person running a script sees them. Every write to standard output is checked.
#pragma once

#include <string>

#include "json_writer.h"

namespace korvane::cli {

// A command's JSON object: the command's name and its fields in their order (without "command",
// "error" and "exit_status"), "" ending the list. Each command defines its own beside the code that
// sets the fields, as korvane(1) documents them.
struct JsonSchema {
    const char* command;
    const char* fields[24];
};

class Reporter {
public:
    // `schema` is null for an argument error that named no command.
    Reporter(const JsonSchema* schema, bool json);

    bool json() const { return json_; }
    JsonObject& field() { return object_; }

    // The message on standard error and as "error"; then finish(status).
    int fail(int status, const std::string& message);
    // Prints the object (with --json) and flushes standard output; a failed write to it turns the
    // status into 1 with the reason (or ends the process quietly on a closed pipe).
    int finish(int status);

    // With --json: prints the object's beginning now, up to `member`'s opening "[", for the caller to
    // stream the array's elements to standard output; finish() closes the array and the object.
    // False (errno set) when standard output cannot be written.
    bool open_streamed_array(const char* member);

private:
    const char* command_;
    const char* const* fields_;
    bool json_;
    const char* streamed_ = nullptr;
    JsonObject object_;
};

// Text to standard output, checked: false with errno set when it could not be written.
bool print_stdout(const std::string& text);

// What a failed write to standard output does: EPIPE ends the process as the default SIGPIPE would
// (quietly, killed by that signal); any other error prints "korvane COMMAND: cannot write standard
// output: REASON" and returns the exit status 1.
int stdout_failed(const char* command, int number);

}  // namespace korvane::cli
