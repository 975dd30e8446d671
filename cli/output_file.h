// SPDX-License-Identifier: MIT
// A file that appears under its name only when complete: written to a temporary name beside the
// target and renamed onto it at the end, so a failed or interrupted run leaves no half file there.
#pragma once

#include <cstdio>
#include <string>

namespace korvane_cli {

class output_file {
public:
    output_file() = default;
    ~output_file();  // removes the temporary file unless committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Creates the temporary file beside `target`; false with the reason in `error` when the target
    // cannot be written (missing folder, no permission, a folder of that name).
    bool create(const std::string& target, std::string& error);
    FILE* stream() const { return stream_; }
    // Flushes, closes and renames onto the target; false with the reason when that fails (the
    // temporary file is then removed).
    bool commit(std::string& error);

private:
    std::string target_;
    std::string temporary_;
    FILE* stream_ = nullptr;
};

}  // namespace korvane_cli
