// SPDX-License-Identifier: MIT
// korvane._korvane: the card library's core for Python. Every USB wait runs with the GIL released, so
// another Python thread (a GUI, a watchdog) keeps running while a read waits on the card.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "acquisition.h"
#include "formats.h"
#include "korvane_core.h"
#include "recorder.h"

namespace py = pybind11;
using korvane::core::card_record;
using korvane::core::connection;
using korvane::core::open_status;
using korvane::core::transfer;

namespace {

// The module's exception classes, made once in PYBIND11_MODULE and kept for its lifetime.
struct exception_types {
    PyObject *error, *no_card, *access_denied, *timeout, *disconnected, *stall, *short_read;
};
exception_types errors;

[[noreturn]] void raise(PyObject *type, const std::string &message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Raises an instance of `type` made from `message`, with `attributes` set on it.
[[noreturn]] void raise_with(
    PyObject *type, const std::string &message, std::initializer_list<std::pair<const char *, py::object>> attributes)
{
    py::object exception = py::reinterpret_borrow<py::object>(type)(message);
    for (const auto &[name, value] : attributes) exception.attr(name) = value;
    PyErr_SetObject(type, exception.ptr());
    throw py::error_already_set();
}

std::string errno_text(int error) { return std::strerror(error < 0 ? -error : error); }

std::string hex_endpoint(int endpoint)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(endpoint));
    return text;
}

// A failed exchange as the exception a caller can tell apart. The text holds this call's error alone
// (libusb 0.1's usb_strerror() keeps the last error of any call, often an older one). Every one
// carries .errno and .endpoint (0 for the control pipe).
[[noreturn]] void raise_transfer_error(const char *what, const card_record &card, int error,
    int endpoint = KORVANE_ENDPOINT_DATA, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    std::string message = std::string(what) + " on card " + card.name() + ": ";
    PyObject *type = errors.error;
    switch (-error) {
    case ETIMEDOUT:
        type = errors.timeout;
        message += "no answer within " + std::to_string(timeout_ms) + " ms";
        break;
    case ENODEV:
    case ESHUTDOWN:
    case ENOENT:
        type = errors.disconnected;
        message += "the card left the bus (" + errno_text(error) + ")";
        break;
    case EPIPE:
        type = errors.stall;
        message += endpoint == 0 ? "the card stalled the request" : "endpoint " + hex_endpoint(endpoint) + " stalled";
        break;
    default:
        message += errno_text(error);
    }
    raise_with(type, message, {{"errno", py::int_(-error)}, {"endpoint", py::int_(endpoint)}});
}

std::string device_node(const card_record &card)
{
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", card.bus, card.address);
    return path;
}

// A card that is not there, or there but cannot be used: name what was asked for and what is
// attached, or the node and how to get access where that is the cause.
[[noreturn]] void raise_open_error(const korvane::core::open_result &result, const korvane::core::card_selector &which)
{
    switch (result.status) {
    case open_status::no_cards:
    case open_status::no_such_card:
    case open_status::ambiguous:
        raise(errors.no_card, korvane::core::open_failure_text(result, which));
    default:
        break;
    }
    const std::string node = device_node(result.card);
    const bool denied = result.error == -EPERM || result.error == -EACCES ||
                        (access(node.c_str(), F_OK) == 0 && access(node.c_str(), R_OK | W_OK) != 0);
    if (denied)
        raise(errors.access_denied,
            "cannot open card " + result.card.name() + ": " + node +
                " is not readable and writable for this user; install the udev rules 60-korvane.rules and "
                "61-korvane-uaccess.rules (libkorvane1) and replug the card, or see 61-korvane-plugdev.rules");
    const char *step = result.status == open_status::cannot_open        ? "cannot open"
                       : result.status == open_status::cannot_configure ? "cannot select configuration 1 of"
                                                                        : "cannot claim interface 0 of";
    std::string message = std::string(step) + " card " + result.card.name();
    if (result.error != 0)
        message += ": " + errno_text(result.error);
    else if (!result.usb_message.empty())
        message += ": " + result.usb_message;
    raise(errors.error, message);
}

py::object optional_int(int value) { return value < 0 ? py::none() : py::object(py::int_(value)); }

// An index or a name as Python code gives it: an int (not a bool, which is one for Python but
// never meant as an index), or a str (not bytes).
bool is_index(py::handle value) { return !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr()); }

// A timeout in milliseconds, as pyusb takes it; None for the library's 1000 ms.
int timeout_of(const py::object &timeout)
{
    if (timeout.is_none()) return KORVANE_TIMEOUT_MS;
    if (!is_index(timeout)) throw py::type_error("timeout is a whole number of milliseconds or None");
    const long long ms = timeout.cast<long long>();
    if (ms < 1 || ms > 3600000) throw py::value_error("timeout is from 1 to 3600000 ms, not " + std::to_string(ms));
    return static_cast<int>(ms);
}

// A KeyboardInterrupt (or whatever a signal handler raised) seen between blocks: raised with
// .blocks, the whole blocks read before it.
// `blocks` makes them once the exception is put aside (Python code may not run while it is set).
template <typename Blocks>
[[noreturn]] void raise_interrupted(Blocks blocks)
{
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        try {
            py::object made = blocks();
            if (PyObject_SetAttrString(value, "blocks", made.ptr()) != 0) PyErr_Clear();
        } catch (py::error_already_set &) {
            PyErr_Clear();
        }
    }
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
}

// The first `blocks` rows of `data` (an array, or a writable buffer of n_blocks * block_size bytes) as
// an array of shape (blocks, block_size) over the same memory.
py::object block_rows(const py::object &data, py::ssize_t blocks, py::ssize_t block_size)
{
    py::object rows = py::module_::import("numpy").attr("frombuffer")(data, "uint8");
    return rows.attr("__getitem__")(py::slice(0, blocks * block_size, 1)).attr("reshape")(blocks, block_size);
}

// A path as the os module takes one (str, bytes or os.PathLike), as the bytes the system is given;
// a NUL, which would cut the name short, is refused.
std::string file_path(const py::object &path_like)
{
    const py::object path = py::module_::import("os").attr("fsencode")(path_like);
    std::string bytes = py::cast<std::string>(path);
    if (bytes.find('\0') != std::string::npos) throw py::value_error("the path holds a NUL byte");
    return bytes;
}

// A file the recording cannot write, as the OSError subclass of its errno (PermissionError,
// FileExistsError, IsADirectoryError...); a usage error, which has no errno, as ValueError.
[[noreturn]] void raise_file_error(int number, const std::string &message, const std::string &path)
{
    if (number == 0) throw py::value_error(message);
    const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        number, message, py::module_::import("os").attr("fsdecode")(py::bytes(path)));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// SIGTERM and SIGHUP during a recording: where they are at their default action (ending the
// process), they are caught until the file is finished and then take that course. Where the script
// has handlers of its own, those stay, and Python runs them at its next check.
std::atomic<int> g_recording_signal{0};
extern "C" void on_recording_signal(int number) { g_recording_signal = number; }

class stop_signals {
public:
    stop_signals()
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
    ~stop_signals() { restore(); }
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

// One open card. Closed by close(), by leaving a `with` block, or when garbage-collected.
//
// Threads. Each exchange holds the card's lock for the time of one transfer, with the GIL released;
// a read of many blocks takes it for each block. close() marks the card closed at once, then waits
// for the lock (the transfer in flight ends within its timeout), so a thread reading the card
// gets Error("the card is closed") at its next block, never a closed handle.
class Card {
public:
    explicit Card(connection &&link) : link_(std::move(link)) {}

    const card_record &record() const { return link_.card(); }
    bool closed() const { return closing_.load(std::memory_order_acquire); }

    void close()
    {
        closing_.store(true, std::memory_order_release);
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(mutex_);
        link_.close();
    }

    int version() { return reply_value(&connection::version, "firmware version request"); }
    int mode() { return reply_value(&connection::mode, "mode request"); }

    void set_mode(uint16_t value, uint16_t index, const py::object &timeout)
    {
        const int ms = timeout_of(timeout);
        transfer result;
        locked([&](connection &link) { result = link.set_mode(value, index, ms); });
        if (result.failed()) raise_transfer_error("set-mode request", record(), result.error, 0, ms);
    }

    void write(py::bytes message, const py::object &timeout)
    {
        const int ms = timeout_of(timeout);
        std::string bytes = message;
        if (bytes.size() > KORVANE_MESSAGE_SIZE)
            throw py::value_error("a channel-two message holds at most " + std::to_string(KORVANE_MESSAGE_SIZE) +
                                  " bytes, not " + std::to_string(bytes.size()));
        transfer result;
        locked([&](connection &link) {
            result = link.write_channel2(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), ms);
        });
        if (result.failed())
            raise_transfer_error("channel-two write", record(), result.error, KORVANE_ENDPOINT_WRITE, ms);
        if (!result.complete(bytes.size() + 1))
            raise(errors.short_read, "channel-two write on card " + record().name() + " moved " +
                                         std::to_string(result.bytes) + " of " + std::to_string(bytes.size() + 1) +
                                         " bytes");
    }

    // The card's answer to the last message, without its length byte. A reply shorter than its
    // length byte says raises ShortRead with .data, the message bytes that came.
    py::bytes read_channel2(const py::object &timeout)
    {
        const int ms = timeout_of(timeout);
        uint8_t frame[KORVANE_FRAME_SIZE];
        transfer result;
        locked([&](connection &link) {
            result =
                link.bulk_in_outcome(link.read_channel2(frame, sizeof frame, ms), sizeof frame, KORVANE_ENDPOINT_REPLY);
        });
        if (result.failed())
            raise_transfer_error("channel-two read", record(), result.error, KORVANE_ENDPOINT_REPLY, ms);
        const size_t length = frame[0], arrived = static_cast<size_t>(result.bytes) - 1;
        if (length > arrived)
            raise_with(errors.short_read,
                "channel-two reply on card " + record().name() + ": its length byte says " + std::to_string(length) +
                    " bytes, " + std::to_string(arrived) + " arrived",
                {{"data", py::bytes(reinterpret_cast<const char *>(frame + 1), arrived)}, {"errno", py::none()},
                    {"endpoint", py::int_(KORVANE_ENDPOINT_REPLY)}});
        return py::bytes(reinterpret_cast<const char *>(frame + 1), length);
    }

    // n_blocks reads of block_size bytes into a new array. Bytes that did not arrive are zero, never
    // memory's old contents: the array starts uninitialised, so each short or missing block's rest is
    // cleared.
    py::array_t<uint8_t> read(py::ssize_t n_blocks, py::ssize_t block_size, const py::object &timeout)
    {
        check_sizes(n_blocks, block_size);
        const int ms = timeout_of(timeout);
        py::array_t<uint8_t> blocks({n_blocks, block_size});
        read_blocks(blocks, blocks.mutable_data(), n_blocks, block_size, ms);
        return blocks;
    }

    // Whole blocks of block_size bytes into the caller's writable, contiguous byte buffer (a numpy
    // uint8 array, a bytearray), which it fills: nothing is allocated on the way. A numpy array is
    // taken through its own fields: its buffer export allocates each time.
    void read_into(const py::object &buffer, py::ssize_t block_size, const py::object &timeout)
    {
        const int ms = timeout_of(timeout);
        if (py::isinstance<py::array>(buffer)) {
            auto array = py::reinterpret_borrow<py::array>(buffer);
            const char kind = array.dtype().kind();
            if (array.itemsize() != 1 || (kind != 'u' && kind != 'i') || !array.writeable() ||
                !(array.flags() & py::array::c_style))
                throw py::type_error("read_into takes a writable C-contiguous array of uint8 (or a bytearray)");
            fill(buffer, static_cast<uint8_t *>(array.mutable_data()), array.nbytes(), block_size, ms);
            return;
        }
        Py_buffer view;
        if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            throw py::type_error("read_into takes a writable contiguous buffer of bytes (numpy uint8, bytearray)");
        }
        struct released {
            Py_buffer *view;
            ~released() { PyBuffer_Release(view); }
        } release{&view};
        const char *format = view.format ? view.format : "B";
        if (view.itemsize != 1 ||
            !(std::strcmp(format, "B") == 0 || std::strcmp(format, "b") == 0 || std::strcmp(format, "c") == 0))
            throw py::type_error(std::string("read_into takes a buffer of bytes, not of items \"") + format + "\"");
        fill(buffer, static_cast<uint8_t *>(view.buf), view.len, block_size, ms);
    }

    // One read of up to block_size bytes into a new array of exactly the bytes that arrived.
    py::array_t<uint8_t> read_block(py::ssize_t block_size, const py::object &timeout)
    {
        check_sizes(1, block_size);
        const int ms = timeout_of(timeout);
        py::array_t<uint8_t> block(block_size);
        transfer result;
        locked([&](connection &link) {
            result = link.read_channel3(block.mutable_data(), static_cast<uint32_t>(block_size), ms);
            result = link.bulk_in_outcome(result, static_cast<size_t>(block_size), KORVANE_ENDPOINT_DATA);
        });
        if (result.failed())
            raise_transfer_error("channel-three read", record(), result.error, KORVANE_ENDPOINT_DATA, ms);
        if (result.bytes != block_size) block.resize({static_cast<py::ssize_t>(result.bytes)});
        if (PyErr_CheckSignals() != 0) raise_interrupted([&] { return block_rows(block, 1, result.bytes); });
        return block;
    }

    // Clears a halt of `endpoint` (0x02, 0x82 or 0x83), as after a Stall.
    void clear_halt(const py::object &endpoint)
    {
        if (!is_index(endpoint)) throw py::type_error("an endpoint is an int: 0x02, 0x82 or 0x83");
        const long long ep = endpoint.cast<long long>();
        if (ep != KORVANE_ENDPOINT_WRITE && ep != KORVANE_ENDPOINT_REPLY && ep != KORVANE_ENDPOINT_DATA)
            throw py::value_error("the card's bulk endpoints are 0x02, 0x82 and 0x83, not " + std::to_string(ep));
        transfer result;
        locked([&](connection &link) { result = link.clear_halt(static_cast<uint8_t>(ep)); });
        if (result.failed()) raise_transfer_error("clearing the halt", record(), result.error, static_cast<int>(ep));
    }

    void reset()
    {
        transfer result;
        locked([&](connection &link) { result = link.reset(); });
        if (result.failed()) raise_transfer_error("reset", record(), result.error, 0);
    }

    // Channel three into a file through the recording library the korvane tool records with: its
    // formats (by the file's extension unless `format` says), its file rules (written under a
    // temporary name and renamed, devices and FIFOs written directly, checked before the card is
    // touched) and its acquisition loop. Ends after `seconds` or `blocks` reads (both None: when
    // interrupted), at a failed read, at Ctrl+C, or at SIGTERM or SIGHUP when those are at their
    // default action (the file is finished, then the signal ends the process as it would have).
    // Returns the totals of `korvane stream --json`; a failed read or an interrupt is raised after
    // the file is done, a file error as an OSError with its errno.
    py::dict record_to(py::object path_like, std::optional<std::string> format, std::optional<double> seconds,
        std::optional<uint64_t> blocks, py::ssize_t block_size, std::optional<double> samplerate, bool force)
    {
        const std::string path = file_path(path_like);
        check_sizes(1, block_size);
        if (samplerate && !(*samplerate > 0 && *samplerate < 1e12))
            throw py::value_error("samplerate must be a positive number of Hz");
        if (seconds && !(*seconds > 0 && *seconds < 1e9)) throw py::value_error("seconds must be a positive number");
        const std::string chosen = format ? *format : korvane_recording::format_of_file(path).name;
        const korvane_recording::format *row = korvane_recording::find_format(chosen);
        if (!row || !row->file_format)
            throw py::value_error("format must be " + korvane_recording::format_names() + ", not \"" + chosen + "\"");
        require_open();

        stop_signals signals;
        // A close() from another thread ends the recording at the next block: the recording holds the
        // card's lock, which close() then takes.
        bool closed_while_recording = false;
        const auto stopped = [this, &signals, &closed_while_recording] {
            if (signals.came()) return true;
            if (closing_.load(std::memory_order_acquire)) return closed_while_recording = true;
            py::gil_scoped_acquire locked;  // Python's own handlers (Ctrl+C) run here
            return signals.python_raised = PyErr_CheckSignals() != 0;
        };
        korvane_recording::recorder file;
        std::string error;
        bool opened;
        {
            py::gil_scoped_release unlocked;  // a FIFO waits for its reader
            opened = file.open(path, chosen, force, error, stopped);
        }
        if (signals.python_raised) throw py::error_already_set();
        if (!opened) raise_file_error(file.error_number(), error, path);
        korvane_recording::recording_info info;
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

        korvane_recording::acquisition_plan plan;
        plan.block_size = static_cast<uint32_t>(block_size);
        plan.blocks = blocks.value_or(0);
        plan.seconds = seconds.value_or(0);
        plan.stopped = stopped;
        korvane_recording::acquisition_result done;
        bool finished, open;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            open = !closing_.load(std::memory_order_acquire) && link_.is_open();
            if (open) done = korvane_recording::acquire(link_, file, plan);
            finished = file.finish(error);
        }
        signals.restore();  // a SIGTERM or SIGHUP that came now ends the process, the file whole
        if (signals.python_raised) throw py::error_already_set();
        if (!finished) raise_file_error(file.error_number(), error, path);
        if (!open || closed_while_recording) raise(errors.error, "the card is closed");
        if (done.end == korvane_recording::acquisition_end::read_failed ||
            done.end == korvane_recording::acquisition_end::card_gone)
            raise_transfer_error("channel-three read (the file keeps what came before)", record(), done.last.error);

        const korvane_recording::read_counts &counts = done.counts;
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

private:
    // read_into's reads: the buffer's `length` bytes as whole blocks.
    void fill(const py::object &buffer, uint8_t *data, py::ssize_t length, py::ssize_t block_size, int timeout_ms)
    {
        if (block_size < 1 || length == 0 || length % block_size != 0)
            throw py::value_error("the buffer's " + std::to_string(length) + " bytes are no whole number of " +
                                  std::to_string(block_size) + "-byte blocks");
        check_sizes(length / block_size, block_size);
        read_blocks(buffer, data, length / block_size, block_size, timeout_ms);
    }

    // Runs `exchange` on the open connection with the GIL released and the card's lock held;
    // raises Error("the card is closed") when close() has begun.
    template <typename Exchange>
    void locked(Exchange &&exchange)
    {
        bool open;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            open = !closing_.load(std::memory_order_relaxed) && link_.is_open();
            if (open) exchange(link_);
        }
        if (!open) raise(errors.error, "the card is closed");
    }

    // n_blocks reads of block_size bytes into `data` (the memory of `owner`), one lock and one
    // Python signal check a block, so that Ctrl+C is a KeyboardInterrupt within a block's time, its
    // .blocks the whole blocks read. A first read that fails raises its transfer error; a short
    // read, or a failure after whole blocks, raises ShortRead.
    void read_blocks(
        const py::object &owner, uint8_t *data, py::ssize_t n_blocks, py::ssize_t block_size, int timeout_ms)
    {
        const auto size = static_cast<uint32_t>(block_size);
        py::ssize_t done = 0;
        transfer result;
        while (done < n_blocks) {
            locked([&](connection &link) { result = link.read_channel3(data + done * block_size, size, timeout_ms); });
            if (!result.complete(size)) break;
            ++done;
            if (PyErr_CheckSignals() != 0) raise_interrupted([&] { return block_rows(owner, done, block_size); });
        }
        if (done == n_blocks) return;
        if (result.bytes == 0 && !result.failed())
            locked([&](connection &link) { result = link.bulk_in_outcome(result, size, KORVANE_ENDPOINT_DATA); });
        if (result.failed() && done == 0)
            raise_transfer_error("channel-three read", record(), result.error, KORVANE_ENDPOINT_DATA, timeout_ms);
        raise_short_read(owner, data, n_blocks, block_size, done, result, timeout_ms);
    }

    // Reads after a short one are still made, so that the exception holds every block the card sent;
    // a failure ends them (nothing is read after it). Then raises ShortRead with the blocks, each
    // block's byte count and the error that ended the read.
    [[noreturn]] void raise_short_read(const py::object &owner, uint8_t *data, py::ssize_t n_blocks,
        py::ssize_t block_size, py::ssize_t first, transfer result, int timeout_ms)
    {
        const auto size = static_cast<uint32_t>(block_size);
        py::array_t<int64_t> counts(n_blocks);
        int64_t *count = counts.mutable_data();
        for (py::ssize_t k = 0; k < first; ++k) count[k] = block_size;
        int error = 0;
        for (py::ssize_t k = first; k < n_blocks; ++k) {
            if (k > first) {
                if (error != 0) {
                    result = transfer{};  // not read: nothing arrived
                } else {
                    if (PyErr_CheckSignals() != 0) raise_interrupted([&] { return block_rows(owner, k, block_size); });
                    locked([&](connection &link) {
                        result = link.read_channel3(data + k * block_size, size, timeout_ms);
                        result = link.bulk_in_outcome(result, size, KORVANE_ENDPOINT_DATA);
                    });
                }
            }
            count[k] = result.bytes;
            std::memset(data + k * block_size + result.bytes, 0, static_cast<size_t>(block_size - result.bytes));
            if (result.failed()) error = result.error;
        }
        py::ssize_t whole = 0;
        for (py::ssize_t k = 0; k < n_blocks; ++k) whole += count[k] == block_size;
        raise_with(errors.short_read,
            "channel-three read on card " + record().name() + ": " + std::to_string(whole) + " of " +
                std::to_string(n_blocks) + " blocks complete" +
                (error != 0 ? ", then " + errno_text(error) : std::string()),
            {{"blocks", block_rows(owner, n_blocks, block_size)}, {"counts", counts},
                {"errno", error == 0 ? py::object(py::none()) : py::object(py::int_(-error))},
                {"endpoint", py::int_(KORVANE_ENDPOINT_DATA)}});
    }

    void require_open() const
    {
        if (closed()) raise(errors.error, "the card is closed");
    }

    static void check_sizes(py::ssize_t n_blocks, py::ssize_t block_size)
    {
        if (n_blocks < 1) throw py::value_error("n_blocks must be at least 1");
        if (block_size < 1 || block_size > (1 << 24))
            throw py::value_error("block_size must be from 1 to 16777216 bytes");
    }

    int reply_value(connection::reply (connection::*ask)(int), const char *what)
    {
        connection::reply reply;
        locked([&](connection &link) { reply = (link.*ask)(KORVANE_TIMEOUT_MS); });
        if (reply.result.failed()) raise_transfer_error(what, record(), reply.result.error, 0);
        if (!reply.ok())
            raise_with(errors.short_read,
                std::string(what) + " on card " + record().name() + ": " + std::to_string(reply.result.bytes) +
                    " reply bytes arrived, too few",
                {{"errno", py::none()}, {"endpoint", py::int_(0)}});
        return reply.value;
    }

    connection link_;
    std::mutex mutex_;
    std::atomic<bool> closing_{false};
};

// What open() takes: None for the first card, an index, or a name ("BUS.ADDRESS" or a serial).
korvane::core::card_selector selector_of(const py::object &card)
{
    korvane::core::card_selector selector;
    if (card.is_none()) return selector;
    if (is_index(card)) {
        const long long index = card.cast<long long>();
        if (index < 0) throw py::value_error("a card index is 0 or more, not " + std::to_string(index));
        selector.index = index > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<unsigned>(index);
        return selector;
    }
    if (!PyUnicode_Check(card.ptr()))
        throw py::type_error(
            std::string("a card is None, an index (int) or a name (str: \"001.004\", \"KV000001\"), not ") +
            Py_TYPE(card.ptr())->tp_name);
    const std::string name = card.cast<std::string>();
    if (!korvane::core::parse_card_selector(name, selector))
        throw py::value_error("a card is an index (0, 1, ...), its place BUS.ADDRESS (\"001.004\") or its serial "
                              "(\"KV000001\", printable ASCII without blanks), not \"" +
                              name + "\"");
    return selector;
}

std::unique_ptr<Card> open_card(const py::object &card)
{
    const korvane::core::card_selector selector = selector_of(card);
    connection link;
    korvane::core::open_result result;
    {
        py::gil_scoped_release unlocked;
        result = connection::open(selector, link);
    }
    if (result.status != open_status::ok) raise_open_error(result, selector);
    return std::make_unique<Card>(std::move(link));
}

std::string card_repr(const card_record &card)
{
    std::string text = "CardInfo(index=" + std::to_string(card.index) + ", bus=" + std::to_string(card.bus) +
                       ", address=" + std::to_string(card.address) + ", serial=";
    text += card.serial.empty() ? "None" : "'" + card.serial + "'";
    text += ", firmware_version=" +
            (card.firmware_version < 0 ? std::string("None") : std::to_string(card.firmware_version));
    return text + ")";
}

PyObject *new_exception(py::module_ &module, const char *name, py::tuple bases, const char *doc)
{
    const std::string qualified = std::string("korvane.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    module.add_object(name, py::handle(type));
    return type;
}

}  // namespace

PYBIND11_MODULE(_korvane, module)
{
    module.doc() = "The Korvane card library's core: discovery with identity, one connection per card, "
                   "exchanges that tell a short read from a whole one.";

    auto builtin = [](const char *name) { return py::module_::import("builtins").attr(name); };
    errors.error = new_exception(module, "Error", py::make_tuple(builtin("Exception")),
        "A card exchange or open failed; the message gives the reason. A failed transfer's exception "
        "carries .errno and .endpoint.");
    py::handle base(errors.error);
    errors.no_card = new_exception(module, "NoCard", py::make_tuple(base), "No Korvane card, or none by that name.");
    errors.access_denied = new_exception(module, "AccessDenied", py::make_tuple(base, builtin("PermissionError")),
        "The card's device node cannot be opened read-write by this user.");
    errors.timeout = new_exception(module, "Timeout", py::make_tuple(base, builtin("TimeoutError")),
        "The card did not answer within the timeout (1000 ms unless given).");
    errors.disconnected = new_exception(
        module, "Disconnected", py::make_tuple(base, builtin("ConnectionError")), "The card left the bus (unplugged).");
    errors.stall = new_exception(module, "Stall", py::make_tuple(base),
        "The card stalled the endpoint (refused the request); .endpoint names it (0 for the control pipe). "
        "clear_halt(endpoint) clears a bulk endpoint's halt.");
    errors.short_read = new_exception(module, "ShortRead", py::make_tuple(base),
        "Fewer bytes moved than asked. For read() and read_into(): .blocks holds what arrived (zeros "
        "elsewhere), .counts the bytes of each block, .errno the error that ended the read or None. For "
        "read_channel2(): .data, the reply's bytes that came.");

    py::class_<card_record>(module, "CardInfo", "A card as scan() found it.")
        .def_readonly("index", &card_record::index,
            "Position in (bus, address) order: what open(index) and `korvane --card` take.")
        .def_readonly("bus", &card_record::bus, "USB bus number.")
        .def_readonly("address", &card_record::address, "Device address on that bus.")
        .def_property_readonly(
            "serial",
            [](const card_record &c) { return c.serial.empty() ? py::none() : py::object(py::str(c.serial)); },
            "The card's serial number string, or None when it has none: the name that survives a replug.")
        .def_property_readonly(
            "firmware_version", [](const card_record &c) { return optional_int(c.firmware_version); },
            "Request 0x0C's answer, or None when the card did not answer.")
        .def_property_readonly("name", &card_record::name, "\"BUS.ADDRESS\" as open() and sigrok's conn= take it.")
        .def("__repr__", &card_repr);

    module.def(
        "scan",
        [] {
            py::gil_scoped_release unlocked;
            return korvane::core::scan(true);
        },
        "Every Korvane card on the USB buses, ordered by (bus, address), with bus, address, serial and "
        "firmware version. The order and the indices are those of `korvane scan` and `korvane --card N`.");

    const char *timeout_doc = " `timeout` in milliseconds (None: 1000).";
    py::class_<Card>(module, "Card",
        "An open Korvane card: configuration 1, interface 0 claimed. Safe to share between threads: each "
        "transfer holds the card's lock, and close() from another thread waits for the one in flight; "
        "the other thread then gets Error(\"the card is closed\").")
        .def_property_readonly("info", &Card::record,
            "The card's place (CardInfo: index, bus, address, name). Opening makes no request "
            "of its own, so firmware_version is None here (and serial, unless opened by serial): scan() asks.")
        .def_property_readonly("closed", &Card::closed, "Whether close() has run (or is running).")
        .def_property_readonly("version", &Card::version, "Firmware version (request 0x0C).")
        .def_property_readonly("mode", &Card::mode, "Mode byte (request 0x32).")
        .def("set_mode", &Card::set_mode, py::arg("value"), py::arg("index") = 0, py::kw_only(),
            py::arg("timeout") = py::none(),
            (std::string("Request 0x3D with wValue and wIndex, no data stage.") + timeout_doc).c_str())
        .def("write", &Card::write, py::arg("message"), py::kw_only(), py::arg("timeout") = py::none(),
            (std::string("Sends a channel-two message (at most 255 bytes) on endpoint 0x02, its length byte first.") +
                timeout_doc)
                .c_str())
        .def("read_channel2", &Card::read_channel2, py::kw_only(), py::arg("timeout") = py::none(),
            (std::string("The card's answer to the last message (endpoint 0x82), without its length byte. Each "
                         "message is answered once: a second read raises Timeout. A stall raises Stall, a reply "
                         "shorter than its length byte says ShortRead (.data: what came).") +
                timeout_doc)
                .c_str())
        .def("read", &Card::read, py::arg("n_blocks") = 1, py::arg("block_size") = KORVANE_BLOCK_SIZE, py::kw_only(),
            py::arg("timeout") = py::none(),
            (std::string("n_blocks reads of channel three, as a numpy uint8 array shaped (n_blocks, block_size). "
                         "Raises ShortRead when any read moved fewer bytes than asked (with .blocks and .counts), "
                         "Stall (.endpoint 0x83) when the first read stalled. Ctrl+C raises KeyboardInterrupt "
                         "within a block's time, its .blocks the whole blocks read before it.") +
                timeout_doc)
                .c_str())
        .def("read_into", &Card::read_into, py::arg("buffer"), py::arg("block_size") = KORVANE_BLOCK_SIZE,
            py::kw_only(), py::arg("timeout") = py::none(),
            (std::string("Fills `buffer` (a writable contiguous byte buffer: numpy uint8, bytearray; a whole number "
                         "of blocks) with reads of channel three, allocating nothing. Returns None; a short or "
                         "failed read raises as read() does, .blocks being a view of the buffer.") +
                timeout_doc)
                .c_str())
        .def("read_block", &Card::read_block, py::arg("block_size") = KORVANE_BLOCK_SIZE, py::kw_only(),
            py::arg("timeout") = py::none(),
            (std::string("One read of channel three: a numpy uint8 array of exactly the bytes that arrived. A read "
                         "that moved nothing is a stall (libusb 0.1 reports one so): Stall.") +
                timeout_doc)
                .c_str())
        .def("clear_halt", &Card::clear_halt, py::arg("endpoint"),
            "Clears the halt of a bulk endpoint (0x02, 0x82, 0x83), as after a Stall.")
        .def("reset", &Card::reset, "Resets the card on its port (a USB bus reset); the card stays open.")
        .def("record", &Card::record_to, py::arg("path"), py::arg("format") = py::none(),
            py::arg("seconds") = py::none(), py::arg("blocks") = py::none(), py::arg("block_size") = 16384,
            py::arg("samplerate") = py::none(), py::arg("force") = false,
            "Records channel three into `path` (str, bytes or os.PathLike) as `korvane stream` does: `format` "
            "as it takes it (\"raw\", \"csv\", \"wav\", \"sr\"; None: by the file's extension, else raw), for "
            "`seconds` or `blocks` reads; `samplerate` in Hz when known, else the file holds the measured rate. "
            "The file keeps every block that arrived, short ones as they came, whatever ends the recording; a "
            "failed read or Ctrl+C is raised after it is written, and SIGTERM or SIGHUP (at their default "
            "action) end the process after it. A file that cannot be written raises OSError with its errno. "
            "Returns the totals of `korvane stream --json` (blocks, bytes, kept_bytes, short_reads, "
            "failed_reads, fell_behind, seconds, mb_per_s, sample_rate...).")
        .def("close", &Card::close,
            "Releases interface 0 and closes the card, after the transfer in flight in another thread; a second "
            "close does nothing.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Card &card, py::args) {
            card.close();
            return false;
        });

    module.def("open", &open_card, py::arg("card") = py::none(),
        "Opens a card: None for the first, an index in (bus, address) order as scan() lists them (0, 1, ... "
        "11), its place \"BUS.ADDRESS\" (\"001.004\") or its serial (\"KV000001\"). Raises NoCard naming "
        "what is attached when no card has that name, or when two cards share the serial; TypeError for a "
        "bool or bytes.");
    module.attr("BLOCK_SIZE") = KORVANE_BLOCK_SIZE;
    module.attr("MESSAGE_SIZE") = KORVANE_MESSAGE_SIZE;
}
