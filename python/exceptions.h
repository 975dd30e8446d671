// SPDX-License-Identifier: MIT
// The module's exception classes (Error and its subclasses) and the ways its code raises them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "korvane_core.h"

namespace korvane::python {

namespace py = pybind11;

// The module's exception classes, made once in PYBIND11_MODULE and kept for its lifetime.
struct ExceptionTypes {
    PyObject *error, *no_card, *access_denied, *timeout, *disconnected, *stall, *short_read;
};
extern ExceptionTypes errors;

// Makes the exception classes and adds them to `module`.
void add_exceptions(py::module_& module);

[[noreturn]] void raise(PyObject* type, const std::string& message);

// Raises an instance of `type` made from `message`, with `attributes` set on it.
[[noreturn]] void raise_with(
    PyObject* type, const std::string& message, std::initializer_list<std::pair<const char*, py::object>> attributes);

std::string errno_text(int error);

// A failed exchange as the exception a caller can tell apart. The text holds this call's error alone
// (libusb 0.1's usb_strerror() keeps the last error of any call, often an older one). Every one
// carries .errno and .endpoint (0 for the control pipe).
[[noreturn]] void raise_transfer_error(const char* what, const korvane::core::CardRecord& card, int error,
    int endpoint = KORVANE_ENDPOINT_DATA, int timeout_ms = KORVANE_TIMEOUT_MS);

// A card that is not there, or there but cannot be used: name what was asked for and what is
// attached, or the node and how to get access where that is the cause.
[[noreturn]] void raise_open_error(const korvane::core::OpenResult& result, const korvane::core::CardSelector& which);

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
        } catch (py::error_already_set&) {
            PyErr_Clear();
        }
    }
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
}

// A file the recording cannot write, as the OSError subclass of its errno (PermissionError,
// FileExistsError, IsADirectoryError...); a usage error, which has no errno, as ValueError.
[[noreturn]] void raise_file_error(int number, const std::string& message, const std::string& path);

}  // namespace korvane::python
