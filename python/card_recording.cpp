// SPDX-License-Identifier: MIT
// Card.record(): channel three into a file through the tool's recording library.
#include <signal.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "acquisition.h"
#include "card.h"
#include "conversions.h"
#include "formats.h"
#include "recorder.h"

namespace korvane::python {

namespace {

// SIGTERM and SIGHUP during a recording: where they are at their default action (ending the
// process), they are caught until the file is finished and then take that course. Where the script
// has handlers of its own, those stay, and Python runs them at its next check.
std::atomic<int> g_recording_signal{0};
extern "C" void on_recording_signal(int number) { g_recording_signal = number; }

class StopSignals {
public:
    StopSignals()
    {
        g_recording_signal = 0;
        for (int k = 0; k < 2; ++k) {
            struct sigaction current;
            caught_[k] = sigaction(kSignals[k], nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
            if (!caught_[k]) continue;
            struct sigaction action {};
            action.sa_handler = on_recording_signal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[k], &action, &saved_[k]);
        }
    }
    ~StopSignals() { restore(); }
    bool came() const { return g_recording_signal != 0; }
    // Puts the default actions back, then lets a signal that came take its course.
    void restore()
    {
        for (int k = 0; k < 2; ++k)
            if (caught_[k]) sigaction(kSignals[k], &saved_[k], nullptr);
        caught_[0] = caught_[1] = false;
        if (const int number = g_recording_signal.exchange(0)) ::raise(number);
    }
    bool python_raised = false;

private:
    static constexpr int kSignals[2] = {SIGTERM, SIGHUP};
    bool caught_[2] = {false, false};
    struct sigaction saved_[2];
};

}  // namespace

py::dict Card::record_to(py::object path_like, std::optional<std::string> format, std::optional<double> seconds,
    std::optional<uint64_t> blocks, py::ssize_t block_size, std::optional<double> samplerate, bool force)
{
    const std::string path = file_path(path_like);
    check_sizes(1, block_size);
    if (samplerate && !(*samplerate > 0 && *samplerate < 1e12))
        throw py::value_error("samplerate must be a positive number of Hz");
    if (seconds && !(*seconds > 0 && *seconds < 1e9)) throw py::value_error("seconds must be a positive number");
    const std::string chosen = format ? *format : recording::format_of_file(path).name;
    const recording::Format* row = recording::find_format(chosen);
    if (!row || !row->file_format)
        throw py::value_error("format must be " + recording::format_names() + ", not \"" + chosen + "\"");
    require_open();

    StopSignals signals;
    // A close() from another thread ends the recording at the next block: the recording holds the
    // card's lock, which close() then takes.
    bool closed_while_recording = false;
    const auto stopped = [this, &signals, &closed_while_recording] {
        if (signals.came()) return true;
        if (closing_.load(std::memory_order_acquire)) return closed_while_recording = true;
        py::gil_scoped_acquire locked;  // Python's own handlers (Ctrl+C) run here
        return signals.python_raised = PyErr_CheckSignals() != 0;
    };
    recording::Recorder file;
    std::string error;
    bool opened;
    {
        py::gil_scoped_release unlocked;  // a FIFO waits for its reader
        opened = file.open(path, chosen, force, error, stopped);
    }
    if (signals.python_raised) throw py::error_already_set();
    if (!opened) raise_file_error(file.error_number(), error, path);
    recording::RecordingInfo info;
    info.tool = "korvane " KORVANE_PYTHON_VERSION " (Python)";
    info.sample_rate = samplerate.value_or(0);
    info.started = std::time(nullptr);
    bool begun;
    {
        py::gil_scoped_release unlocked;  // the card is asked for its serial and version
        std::lock_guard<std::mutex> lock(mutex_);
        if (link_.is_open()) info.card = link_.identify().identity();
        begun = file.begin(info, error);
    }
    if (!begun) raise_file_error(file.error_number(), error, path);

    recording::AcquisitionPlan plan;
    plan.block_size = static_cast<uint32_t>(block_size);
    plan.blocks = blocks.value_or(0);
    plan.seconds = seconds.value_or(0);
    plan.stopped = stopped;
    recording::AcquisitionResult done;
    bool finished, open;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(mutex_);
        open = !closing_.load(std::memory_order_acquire) && link_.is_open();
        if (open) done = recording::acquire(link_, file, plan);
        finished = file.finish(error);
    }
    signals.restore();  // a SIGTERM or SIGHUP that came now ends the process, the file whole
    if (signals.python_raised) throw py::error_already_set();
    if (!finished) raise_file_error(file.error_number(), error, path);
    if (!open || closed_while_recording) raise(errors.error, "the card is closed");
    if (done.end == recording::AcquisitionEnd::ReadFailed || done.end == recording::AcquisitionEnd::CardGone)
        raise_transfer_error("channel-three read (the file keeps what came before)", record(), done.last.error);

    const recording::ReadCounts& counts = done.counts;
    py::dict totals;
    totals["path"] = path;
    totals["format"] = chosen;
    totals["blocks"] = file.blocks();
    totals["bytes"] = counts.bytes;
    totals["kept_bytes"] = file.bytes();
    totals["short_reads"] = counts.short_reads;
    totals["failed_reads"] = counts.failed_reads;
    totals["fell_behind"] = file.fell_behind();
    totals["seconds"] = done.seconds;
    totals["mb_per_s"] = done.seconds > 0 ? counts.bytes / done.seconds / 1e6 : 0.0;
    totals["sample_rate"] = file.sample_rate();
    totals["sample_rate_measured"] = file.sample_rate_measured();
    totals["sample_rate_source"] = file.sample_rate_measured() ? "measured" : "given";
    return totals;
}

}  // namespace korvane::python
