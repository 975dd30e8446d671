// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host_system.h"

namespace korvane_cli {

namespace {

constexpr size_t kStreamBuffer = 1 << 20;  // few, large writes while streaming

}  // namespace

// An open stream_ marks a file not yet committed, because commit() clears it whatever the outcome.
output_file::~output_file()
{
    if (!stream_) return;
    std::fclose(stream_);
    std::remove(temporary_.c_str());
}

bool output_file::create(const std::string& target, std::string& error)
{
    std::error_code ec;
    // Checked first because a temporary file beside a folder could well be opened, and the rename
    // would then fail only after all the data was written.
    if (std::filesystem::is_directory(target, ec)) {
        error = target + " is a folder";
        return false;
    }
    target_ = target;
    temporary_ = target + "." + std::to_string(process_id()) + ".part";
    stream_ = std::fopen(temporary_.c_str(), "wb");
    if (!stream_) {
        error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    // The buffer has to be set before anything is written to the stream.
    std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
    return true;
}

// create() must have succeeded first, as stream_ is used here without a null check.
bool output_file::commit(std::string& error)
{
    // ferror also catches a write that failed earlier, even when this last flush succeeds.
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    // Kept because fclose may change errno before the message is made.
    const int saved = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        error = "cannot write " + target_ + ": " + std::strerror(written ? errno : saved);
        std::remove(temporary_.c_str());
        return false;
    }
    // std::filesystem::rename replaces an existing file on Windows too, where std::rename fails.
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) {
        error = "cannot rename " + temporary_ + " to " + target_ + ": " + ec.message();
        std::remove(temporary_.c_str());
        return false;
    }
    return true;
}

}  // namespace korvane_cli
