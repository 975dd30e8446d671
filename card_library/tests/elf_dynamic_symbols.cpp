// SPDX-License-Identifier: MIT
// The names an ELF shared object defines in .dynsym, read from its file.
#include "elf_dynamic_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace korvane::core::testing {
namespace {

// Bounds-checked view of a struct at `offset` of the file image.
template <typename T>
const T* at(const std::vector<char>& image, uint64_t offset)
{
    if (offset > image.size() || image.size() - offset < sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(image.data() + offset);
}

template <typename Ehdr, typename Shdr, typename Sym>
bool read_symbols(const std::vector<char>& image, std::set<std::string>* names, std::string* error)
{
    const Ehdr* header = at<Ehdr>(image, 0);
    if (header == nullptr || header->e_shentsize != sizeof(Shdr)) {
        *error = "truncated ELF header or unexpected section header size";
        return false;
    }
    const Shdr* dynsym = nullptr;
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const Shdr* section = at<Shdr>(image, header->e_shoff + uint64_t(i) * sizeof(Shdr));
        if (section == nullptr) {
            *error = "section header past the end of the file";
            return false;
        }
        if (section->sh_type == SHT_DYNSYM) dynsym = section;
    }
    if (dynsym == nullptr || dynsym->sh_entsize != sizeof(Sym)) {
        *error = "no .dynsym section";
        return false;
    }
    const Shdr* strtab = at<Shdr>(image, header->e_shoff + uint64_t(dynsym->sh_link) * sizeof(Shdr));
    if (strtab == nullptr || strtab->sh_offset + strtab->sh_size > image.size()) {
        *error = "bad string table of .dynsym";
        return false;
    }
    const uint64_t count = dynsym->sh_size / sizeof(Sym);
    for (uint64_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
        const Sym* symbol = at<Sym>(image, dynsym->sh_offset + i * sizeof(Sym));
        if (symbol == nullptr || symbol->st_name >= strtab->sh_size) {
            *error = "symbol past the end of the file";
            return false;
        }
        if (symbol->st_shndx == SHN_UNDEF) continue;
        const char* name = image.data() + strtab->sh_offset + symbol->st_name;
        names->insert(std::string(name, strnlen(name, strtab->sh_size - symbol->st_name)));
    }
    return true;
}

}  // namespace

bool read_defined_dynamic_symbols(const std::string& path, std::set<std::string>* names, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<char> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        *error = path + " is not an ELF file";
        return false;
    }
    names->clear();
    switch (image[EI_CLASS]) {
    case ELFCLASS64:
        return read_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image, names, error);
    case ELFCLASS32:
        return read_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image, names, error);
    default:
        *error = "unknown ELF class";
        return false;
    }
}

}  // namespace korvane::core::testing
