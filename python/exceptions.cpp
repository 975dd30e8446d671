// SPDX-License-Identifier: MIT
// The module's exception classes, and the text and attributes each raised exception carries.
#include "exceptions.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "card_access.h"

namespace korvane::python {

using korvane::core::CardRecord;
using korvane::core::OpenStatus;

ExceptionTypes errors;

namespace {

std::string hex_endpoint(int endpoint)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(endpoint));
    return text;
}

PyObject* new_exception(py::module_& module, const char* name, py::tuple bases, const char* doc)
{
    const std::string qualified = std::string("korvane.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    module.add_object(name, py::handle(type));
    return type;
}

}  // namespace

void add_exceptions(py::module_& module)
{
    auto builtin = [](const char* name) { return py::module_::import("builtins").attr(name); };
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
}

[[noreturn]] void raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_with(
    PyObject* type, const std::string& message, std::initializer_list<std::pair<const char*, py::object>> attributes)
{
    py::object exception = py::reinterpret_borrow<py::object>(type)(message);
    for (const auto& [name, value] : attributes) exception.attr(name) = value;
    PyErr_SetObject(type, exception.ptr());
    throw py::error_already_set();
}

std::string errno_text(int error) { return std::strerror(error < 0 ? -error : error); }

[[noreturn]] void raise_transfer_error(
    const char* what, const CardRecord& card, int error, int endpoint, int timeout_ms)
{
    std::string message = std::string(what) + " on card " + card.name() + ": ";
    PyObject* type = errors.error;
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

[[noreturn]] void raise_open_error(const korvane::core::OpenResult& result, const korvane::core::CardSelector& which)
{
    switch (result.status) {
    case OpenStatus::NoCards:
    case OpenStatus::NoSuchCard:
    case OpenStatus::Ambiguous:
        raise(errors.no_card, korvane::core::open_failure_text(result, which));
    default:
        break;
    }
    const std::string node = korvane::udev::device_node(result.card.bus, result.card.address);
    if (result.error == -EPERM || result.error == -EACCES || korvane::udev::refused(node))
        raise(errors.access_denied, "cannot open card " + result.card.name() + ": " + korvane::udev::advice({node}));
    const char* step = result.status == OpenStatus::CannotOpen        ? "cannot open"
                       : result.status == OpenStatus::CannotConfigure ? "cannot select configuration 1 of"
                                                                      : "cannot claim interface 0 of";
    std::string message = std::string(step) + " card " + result.card.name();
    if (result.error != 0)
        message += ": " + errno_text(result.error);
    else if (!result.usb_message.empty())
        message += ": " + result.usb_message;
    raise(errors.error, message);
}

[[noreturn]] void raise_file_error(int number, const std::string& message, const std::string& path)
{
    if (number == 0) throw py::value_error(message);
    const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        number, message, py::module_::import("os").attr("fsdecode")(py::bytes(path)));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

}  // namespace korvane::python
