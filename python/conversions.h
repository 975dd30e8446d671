// SPDX-License-Identifier: MIT
// Python values as the module takes them (indices, timeouts, paths) and gives them back.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace korvane::python {

namespace py = pybind11;

py::object optional_int(int value);

// An index or a name as Python code gives it: an int (not a bool, which is one for Python but
// never meant as an index), or a str (not bytes).
bool is_index(py::handle value);

// A timeout in milliseconds, as pyusb takes it; None for the library's 1000 ms.
int timeout_of(const py::object& timeout);

// The first `blocks` rows of `data` (an array, or a writable buffer of n_blocks * block_size bytes) as
// an array of shape (blocks, block_size) over the same memory.
py::object block_rows(const py::object& data, py::ssize_t blocks, py::ssize_t block_size);

// A path as the os module takes one (str, bytes or os.PathLike), as the bytes the system is given;
// a NUL, which would cut the name short, is refused.
std::string file_path(const py::object& path_like);

}  // namespace korvane::python
