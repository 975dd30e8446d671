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

std::string errno_text(int error) { return std::strerror(error < 0 ? -error : error); }

// A failed exchange as the exception a caller can tell apart, with libusb's reason.
[[noreturn]] void raise_transfer_error(const char *what, const card_record &card, int error)
{
    const std::string message =
        std::string(what) + " on card " + card.name() + ": " + errno_text(error) + " (libusb: " + usb_strerror() + ")";
    switch (-error) {
    case ETIMEDOUT:
        raise(errors.timeout, message);
    case ENODEV:
    case ESHUTDOWN:
    case ENOENT:
        raise(errors.disconnected, message);
    case EPIPE:
        raise(errors.stall, message);
    default:
        raise(errors.error, message);
    }
}

std::string device_node(const card_record &card)
{
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", card.bus, card.address);
    return path;
}

// A card that is there but cannot be used: name the node and how to get access where that is the cause.
[[noreturn]] void raise_open_error(const korvane::core::open_result &result, const std::string &asked)
{
    switch (result.status) {
    case open_status::no_cards:
        raise(errors.no_card, "no Korvane card is attached");
    case open_status::no_such_card:
        raise(errors.no_card, "no Korvane card " + asked + " (" + std::to_string(result.cards) + " attached)");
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
    if (result.error != 0) message += ": " + errno_text(result.error);
    message += std::string(" (libusb: ") + usb_strerror() + ")";
    raise(errors.error, message);
}

py::object optional_int(int value) { return value < 0 ? py::none() : py::object(py::int_(value)); }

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
class Card {
public:
    explicit Card(connection &&link) : link_(std::move(link)) {}

    const card_record &record() const { return link_.card(); }
    bool closed() const { return !link_.is_open(); }

    void close()
    {
        py::gil_scoped_release unlocked;
        link_.close();
    }

    int version() { return reply_value(&connection::version, "firmware version request"); }
    int mode() { return reply_value(&connection::mode, "mode request"); }

    void set_mode(uint16_t value, uint16_t index)
    {
        transfer result;
        {
            py::gil_scoped_release unlocked;
            result = link_.set_mode(value, index);
        }
        if (result.failed()) raise_transfer_error("set-mode request", record(), result.error);
    }

    void write(py::bytes message)
    {
        std::string bytes = message;
        if (bytes.size() > KORVANE_MESSAGE_SIZE)
            throw py::value_error("a channel-two message holds at most " + std::to_string(KORVANE_MESSAGE_SIZE) +
                                  " bytes, not " + std::to_string(bytes.size()));
        require_open();
        transfer result;
        {
            py::gil_scoped_release unlocked;
            result = link_.write_channel2(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
        if (result.failed()) raise_transfer_error("channel-two write", record(), result.error);
        if (!result.complete(bytes.size() + 1))
            raise(errors.short_read, "channel-two write on card " + record().name() + " moved " +
                                         std::to_string(result.bytes) + " of " + std::to_string(bytes.size() + 1) +
                                         " bytes");
    }

    // The card's answer to the last message, without its length byte.
    py::bytes read_channel2()
    {
        require_open();
        uint8_t frame[KORVANE_FRAME_SIZE];
        transfer result;
        {
            py::gil_scoped_release unlocked;
            result = link_.read_channel2(frame, sizeof frame);
        }
        if (result.failed()) raise_transfer_error("channel-two read", record(), result.error);
        if (result.bytes == 0) return py::bytes();
        size_t length = frame[0];
        if (length > static_cast<size_t>(result.bytes) - 1) length = static_cast<size_t>(result.bytes) - 1;
        return py::bytes(reinterpret_cast<const char *>(frame + 1), length);
    }

    // n_blocks reads of block_size bytes. Whole blocks only: a short read raises ShortRead carrying the
    // blocks and each block's byte count. Bytes that did not arrive are zero, never memory's old
    // contents: the array starts uninitialised, so each short or missing block's rest is cleared.
    py::array_t<uint8_t> read(py::ssize_t n_blocks, py::ssize_t block_size)
    {
        check_sizes(n_blocks, block_size);
        require_open();
        py::array_t<uint8_t> blocks({n_blocks, block_size});
        uint8_t *data = blocks.mutable_data();
        py::ssize_t done = 0;
        transfer result;
        {
            py::gil_scoped_release unlocked;
            for (; done < n_blocks; ++done) {
                result = link_.read_channel3(data + done * block_size, static_cast<uint32_t>(block_size));
                if (!result.complete(static_cast<size_t>(block_size))) break;
            }
        }
        if (done == n_blocks) return blocks;
        if (result.failed() && done == 0) raise_transfer_error("channel-three read", record(), result.error);
        raise_short_read(blocks, done, result);
    }

    // One read of up to block_size bytes into a new array of exactly the bytes that arrived.
    py::array_t<uint8_t> read_block(py::ssize_t block_size)
    {
        check_sizes(1, block_size);
        require_open();
        py::array_t<uint8_t> block(block_size);
        transfer result;
        {
            py::gil_scoped_release unlocked;
            result = link_.read_channel3(block.mutable_data(), static_cast<uint32_t>(block_size));
        }
        if (result.failed()) raise_transfer_error("channel-three read", record(), result.error);
        if (result.bytes != block_size) block.resize({static_cast<py::ssize_t>(result.bytes)});
        return block;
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
        const auto stopped = [&signals] {
            if (signals.came()) return true;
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
            info.card = link_.identify().identity();
            begun = file.begin(info, error);
        }
        if (!begun) raise_file_error(file.error_number(), error, path);

        korvane_recording::acquisition_plan plan;
        plan.block_size = static_cast<uint32_t>(block_size);
        plan.blocks = blocks.value_or(0);
        plan.seconds = seconds.value_or(0);
        plan.stopped = stopped;
        korvane_recording::acquisition_result done;
        bool finished;
        {
            py::gil_scoped_release unlocked;
            done = korvane_recording::acquire(link_, file, plan);
            finished = file.finish(error);
        }
        signals.restore();  // a SIGTERM or SIGHUP that came now ends the process, the file whole
        if (signals.python_raised) throw py::error_already_set();
        if (!finished) raise_file_error(file.error_number(), error, path);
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
    // Reads after a short or failed one are still made, so that the exception holds every block the card
    // sent; a failure ends them. Then raises ShortRead with the blocks and their counts.
    [[noreturn]] void raise_short_read(py::array_t<uint8_t> &blocks, py::ssize_t first, transfer result)
    {
        const py::ssize_t n_blocks = blocks.shape(0), block_size = blocks.shape(1);
        uint8_t *data = blocks.mutable_data();
        py::array_t<int64_t> counts(n_blocks);
        int64_t *count = counts.mutable_data();
        for (py::ssize_t k = 0; k < first; ++k) count[k] = block_size;
        int error = 0;
        for (py::ssize_t k = first; k < n_blocks; ++k) {
            if (k > first) {
                if (error != 0) {
                    result = transfer{};  // not read: nothing arrived
                } else {
                    py::gil_scoped_release unlocked;
                    result = link_.read_channel3(data + k * block_size, static_cast<uint32_t>(block_size));
                }
            }
            count[k] = result.bytes;
            std::memset(data + k * block_size + result.bytes, 0, static_cast<size_t>(block_size - result.bytes));
            if (result.failed()) error = result.error;
        }
        py::ssize_t whole = 0;
        for (py::ssize_t k = 0; k < n_blocks; ++k) whole += count[k] == block_size;
        py::object exception = py::reinterpret_borrow<py::object>(errors.short_read)(
            "channel-three read on card " + record().name() + ": " + std::to_string(whole) + " of " +
            std::to_string(n_blocks) + " blocks complete" +
            (error != 0 ? ", then " + errno_text(error) : std::string()));
        exception.attr("blocks") = blocks;
        exception.attr("counts") = counts;
        exception.attr("errno") = error == 0 ? py::object(py::none()) : py::object(py::int_(-error));
        PyErr_SetObject(errors.short_read, exception.ptr());
        throw py::error_already_set();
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

    int reply_value(connection::reply (connection::*ask)(), const char *what)
    {
        require_open();
        connection::reply reply;
        {
            py::gil_scoped_release unlocked;
            reply = (link_.*ask)();
        }
        if (reply.result.failed()) raise_transfer_error(what, record(), reply.result.error);
        if (!reply.ok()) raise(errors.error, std::string(what) + " on card " + record().name() + ": no whole reply");
        return reply.value;
    }

    connection link_;
};

std::unique_ptr<Card> open_card(const std::variant<std::monostate, unsigned, std::string> &which)
{
    korvane::core::card_selector selector;
    std::string asked = "0";
    if (std::holds_alternative<unsigned>(which)) {
        selector.index = std::get<unsigned>(which);
        asked = std::to_string(selector.index);
    } else if (std::holds_alternative<std::string>(which)) {
        asked = std::get<std::string>(which);
        if (!korvane::core::parse_card_selector(asked, selector))
            throw py::value_error(
                "a card is an index (0, 1, ...) or its place BUS.ADDRESS (\"001.004\"), not \"" + asked + "\"");
    }
    connection link;
    korvane::core::open_result result;
    {
        py::gil_scoped_release unlocked;
        result = connection::open(selector, link);
    }
    if (result.status != open_status::ok) raise_open_error(result, asked);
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
        "A card exchange or open failed; the message gives libusb's reason.");
    py::handle base(errors.error);
    errors.no_card = new_exception(module, "NoCard", py::make_tuple(base), "No Korvane card, or none by that name.");
    errors.access_denied = new_exception(module, "AccessDenied", py::make_tuple(base, builtin("PermissionError")),
        "The card's device node cannot be opened read-write by this user.");
    errors.timeout = new_exception(
        module, "Timeout", py::make_tuple(base, builtin("TimeoutError")), "The card did not answer within 1000 ms.");
    errors.disconnected = new_exception(
        module, "Disconnected", py::make_tuple(base, builtin("ConnectionError")), "The card left the bus (unplugged).");
    errors.stall =
        new_exception(module, "Stall", py::make_tuple(base), "The card stalled the endpoint (refused the request).");
    errors.short_read = new_exception(module, "ShortRead", py::make_tuple(base),
        "Fewer bytes moved than asked. For read(): .blocks holds what arrived (zeros elsewhere), .counts the "
        "bytes of each block, .errno the error that ended the read or None.");

    py::class_<card_record>(module, "CardInfo", "A card as scan() found it.")
        .def_readonly("index", &card_record::index, "Position in bus order: what open(index) takes.")
        .def_readonly("bus", &card_record::bus, "USB bus number.")
        .def_readonly("address", &card_record::address, "Device address on that bus.")
        .def_property_readonly(
            "serial",
            [](const card_record &c) { return c.serial.empty() ? py::none() : py::object(py::str(c.serial)); },
            "The card's serial number string, or None when it has none.")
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
        "Every Korvane card on the USB buses, in bus order, with bus, address, serial and firmware version.");

    py::class_<Card>(module, "Card", "An open Korvane card: configuration 1, interface 0 claimed.")
        .def_property_readonly("info", &Card::record,
            "The card's place (CardInfo: index, bus, address, name). Opening makes no request "
            "of its own, so serial and firmware_version are None here: scan() asks for them.")
        .def_property_readonly("closed", &Card::closed, "Whether close() has run.")
        .def_property_readonly("version", &Card::version, "Firmware version (request 0x0C).")
        .def_property_readonly("mode", &Card::mode, "Mode byte (request 0x32).")
        .def("set_mode", &Card::set_mode, py::arg("value"), py::arg("index") = 0,
            "Request 0x3D with wValue and wIndex, no data stage.")
        .def("write", &Card::write, py::arg("message"),
            "Sends a channel-two message (at most 255 bytes) on endpoint 0x02, its length byte first.")
        .def("read_channel2", &Card::read_channel2,
            "The card's answer to the last message (endpoint 0x82), without its length byte. Each message "
            "is answered once: a second read raises Timeout.")
        .def("read", &Card::read, py::arg("n_blocks") = 1, py::arg("block_size") = KORVANE_BLOCK_SIZE,
            "n_blocks reads of channel three, as a numpy uint8 array shaped (n_blocks, block_size). "
            "Raises ShortRead when any read moved fewer bytes than asked (with .blocks and .counts).")
        .def("read_block", &Card::read_block, py::arg("block_size") = KORVANE_BLOCK_SIZE,
            "One read of channel three: a numpy uint8 array of exactly the bytes that arrived.")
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
        .def("close", &Card::close, "Releases interface 0 and closes the card; a second close does nothing.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Card &card, py::args) {
            card.close();
            return false;
        });

    module.def("open", &open_card, py::arg("card") = py::none(),
        "Opens a card: None for the first, an index in bus order, or its place \"BUS.ADDRESS\".");
    module.attr("BLOCK_SIZE") = KORVANE_BLOCK_SIZE;
    module.attr("MESSAGE_SIZE") = KORVANE_MESSAGE_SIZE;
}
