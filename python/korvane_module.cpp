// SPDX-License-Identifier: MIT
// korvane._korvane: the card library's core for Python. Every USB wait runs with the GIL released, so
// another Python thread (a GUI, a watchdog) keeps running while a read waits on the card.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "card.h"
#include "conversions.h"
#include "exceptions.h"
#include "korvane_core.h"

namespace py = pybind11;
using korvane::core::CardRecord;
using korvane::python::Card;
using korvane::python::optional_int;

namespace {

std::string card_repr(const CardRecord& card)
{
    std::string text = "CardInfo(index=" + std::to_string(card.index) + ", bus=" + std::to_string(card.bus) +
                       ", address=" + std::to_string(card.address) + ", serial=";
    text += card.serial.empty() ? "None" : "'" + card.serial + "'";
    text += ", firmware_version=" +
            (card.firmware_version < 0 ? std::string("None") : std::to_string(card.firmware_version));
    return text + ")";
}

}  // namespace

PYBIND11_MODULE(_korvane, module)
{
    module.doc() = "The Korvane card library's core: discovery with identity, one connection per card, "
                   "exchanges that tell a short read from a whole one.";

    korvane::python::add_exceptions(module);

    py::class_<CardRecord>(module, "CardInfo", "A card as scan() found it.")
        .def_readonly("index", &CardRecord::index,
            "Position in (bus, address) order: what open(index) and `korvane --card` take.")
        .def_readonly("bus", &CardRecord::bus, "USB bus number.")
        .def_readonly("address", &CardRecord::address, "Device address on that bus.")
        .def_property_readonly(
            "serial", [](const CardRecord& c) { return c.serial.empty() ? py::none() : py::object(py::str(c.serial)); },
            "The card's serial number string, or None when it has none: the name that survives a replug.")
        .def_property_readonly(
            "firmware_version", [](const CardRecord& c) { return optional_int(c.firmware_version); },
            "Request 0x0C's answer, or None when the card did not answer.")
        .def_property_readonly("name", &CardRecord::name, "\"BUS.ADDRESS\" as open() and sigrok's conn= take it.")
        .def("__repr__", &card_repr);

    module.def(
        "scan",
        [] {
            py::gil_scoped_release unlocked;
            return korvane::core::scan(true);
        },
        "Every Korvane card on the USB buses, ordered by (bus, address), with bus, address, serial and "
        "firmware version. The order and the indices are those of `korvane scan` and `korvane --card N`.");

    const char* timeout_doc = " `timeout` in milliseconds (None: 1000).";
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
        .def("__exit__", [](Card& card, py::args) {
            card.close();
            return false;
        });

    module.def("open", &korvane::python::open_card, py::arg("card") = py::none(),
        "Opens a card: None for the first, an index in (bus, address) order as scan() lists them (0, 1, ... "
        "11), its place \"BUS.ADDRESS\" (\"001.004\") or its serial (\"KV000001\"). Raises NoCard naming "
        "what is attached when no card has that name, or when two cards share the serial; TypeError for a "
        "bool or bytes.");
    module.attr("BLOCK_SIZE") = KORVANE_BLOCK_SIZE;
    module.attr("MESSAGE_SIZE") = KORVANE_MESSAGE_SIZE;
}
