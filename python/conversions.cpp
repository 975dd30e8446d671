// SPDX-License-Identifier: MIT
// Python values to and from the module's: indices, timeouts, block arrays and paths.
#include "conversions.h"

#include <string>

#include "korvane_wire.h"

namespace korvane::python {

py::object optional_int(int value) { return value < 0 ? py::none() : py::object(py::int_(value)); }

bool is_index(py::handle value) { return !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr()); }

int timeout_of(const py::object& timeout)
{
    if (timeout.is_none()) return KORVANE_TIMEOUT_MS;
    if (!is_index(timeout)) throw py::type_error("timeout is a whole number of milliseconds or None");
    const long long ms = timeout.cast<long long>();
    if (ms < 1 || ms > 3600000) throw py::value_error("timeout is from 1 to 3600000 ms, not " + std::to_string(ms));
    return static_cast<int>(ms);
}

py::object block_rows(const py::object& data, py::ssize_t blocks, py::ssize_t block_size)
{
    py::object rows = py::module_::import("numpy").attr("frombuffer")(data, "uint8");
    return rows.attr("__getitem__")(py::slice(0, blocks * block_size, 1)).attr("reshape")(blocks, block_size);
}

std::string file_path(const py::object& path_like)
{
    const py::object path = py::module_::import("os").attr("fsencode")(path_like);
    std::string bytes = py::cast<std::string>(path);
    if (bytes.find('\0') != std::string::npos) throw py::value_error("the path holds a NUL byte");
    return bytes;
}

}  // namespace korvane::python
