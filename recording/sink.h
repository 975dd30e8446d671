// SPDX-License-Identifier: MIT
// Where a command's output goes, and the rules that keep a file whole:
// - a regular file (new or existing) is written under a temporary name in its folder and renamed onto
//   the name asked when the command ends, however it ends (done, stopped by a signal, a write error,
//   a card that went away), so it holds everything written; only SIGKILL or a power cut can leave
//   the temporary file, whose name says what it is (.NAME.PID.part, NAME shortened to fit);
// - a device node, FIFO, socket or the process's own standard output is written directly;
// - "-" is standard output; a symlink is followed to its target;
// - a folder, a read-only target (unless forced), or a target the rename could not replace is refused
//   by `open`, before the card is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace korvane_cli {

class output_sink {
public:
    output_sink();
    ~output_sink();  // an unfinished temporary file is removed: nothing was recorded into it
    output_sink(const output_sink&) = delete;
    output_sink& operator=(const output_sink&) = delete;

    // Checks and opens `target` (see above); false with the reason in `error`.
    bool open(const std::string& target, bool force, std::string& error);
    bool is_stdout() const { return stdout_; }
    // True when `patch` can rewrite bytes already written (a regular file).
    bool seekable() const { return seekable_; }

    // Buffered; false on a write error, which is kept (`error_number`) and ends every later write.
    bool write(const void* data, size_t bytes)
    {
        if (bytes <= limit_ - used_) {
            std::memcpy(buffer_.get() + used_, data, bytes);
            used_ += bytes;
            written_ += bytes;
            return true;
        }
        return write_slow(data, bytes);
    }
    uint64_t position() const { return written_; }
    // The file written into, for a writer of its own (a recording format) that bypasses the buffer.
    int descriptor() const { return fd_; }
    // Rewrites `bytes` at `offset` (< position()) of a seekable sink, for a header known at the end.
    bool patch(uint64_t offset, const void* data, size_t bytes);

    // Flushes and closes; a regular file is renamed onto the name asked. Called on every ending that
    // recorded something, a failed one included; false with the reason (the first error seen).
    bool finish(std::string& error);
    // Drops an unfinished temporary file (nothing worth keeping was written).
    void abandon();

    // The errno of the first failed write, 0 when none; EPIPE means the reader went away.
    int error_number() const { return errno_; }
    const std::string& name() const { return target_; }

private:
    // Few, large writes into a file; a pipe, socket or terminal gets the samples sooner.
    static constexpr size_t kBuffer = size_t{1} << 20;
    static constexpr size_t kLiveBuffer = size_t{64} << 10;
    bool write_slow(const void* data, size_t bytes);
    bool flush();
    bool write_fd(const void* data, size_t bytes);
    bool fail(int number);

    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    size_t limit_ = kLiveBuffer;  // kBuffer for a regular file
    uint64_t written_ = 0;
    int fd_ = -1;
    int errno_ = 0;
    bool stdout_ = false;
    bool seekable_ = false;
    std::string target_;     // the name asked
    std::string final_;      // where the data goes: the target, or a symlink's target
    std::string temporary_;  // empty when written directly
};

// Text to standard output, checked: false with errno set when it could not be written.
bool print_stdout(const std::string& text);

// What a failed write to standard output does: EPIPE ends the process as the default SIGPIPE would
// (quietly, killed by that signal); any other error prints "korvane COMMAND: cannot write standard
// output: REASON" and returns the exit status 1.
int stdout_failed(const char* command, int number);

}  // namespace korvane_cli
