// SPDX-License-Identifier: MIT
// Reads the dynamic symbol table (.dynsym) of an ELF file from disk.
#pragma once

#include <set>
#include <string>

namespace korvane::core::testing {

// Names of the symbols that the file defines in .dynsym (undefined
// references such as its libc imports are left out). Returns false with a
// reason in `error` when the file is not a readable ELF shared object.
bool read_defined_dynamic_symbols(const std::string& path, std::set<std::string>* names, std::string* error);

}  // namespace korvane::core::testing
