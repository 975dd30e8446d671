// SPDX-License-Identifier: MIT
// The ELF library's exported names: exactly the eleven entries, under their C
// names, and the mapping from the decorated names callers bind. (The DLL's
// export table is checked by check_pe_tables.cmake.)
#include <gtest/gtest.h>

#include <set>

#include "Korvane.h"
#include "elf_dynamic_symbols.h"

namespace korvane::core::testing {
namespace {

TEST(ExportedSymbols, DynamicSymbolTableHoldsExactlyTheElevenEntries)
{
    std::set<std::string> defined;
    std::string error;
    ASSERT_TRUE(read_defined_dynamic_symbols(KORVANE_LIBRARY_PATH, &defined, &error)) << error;

// KORVANE_EXPORTS applies the macro to each row of the list; here a row becomes its quoted C name
// and a comma, which together form the initializer list.
#define KORVANE_NAME(name, decorated) #name,
    const std::set<std::string> expected{KORVANE_EXPORTS(KORVANE_NAME)};
#undef KORVANE_NAME
    // A set merges duplicates, so a name repeated in the list would show up here as a smaller
    // size.
    ASSERT_EQ(expected.size(), 11u);
    // Comparing whole sets catches both a missing entry and an extra symbol that leaked into the
    // table.
    EXPECT_EQ(defined, expected);
}

struct NameCase {
    const char* decorated;
    const char* exported;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.decorated << "\" -> \"" << c.exported << '"'; }

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, MapsDecoratedNameToElfName)
{
    char out[64];
    // This has to be an ASSERT: after a refusal, out may hold no string for the next line to
    // compare.
    ASSERT_NE(korvane_entry_name(GetParam().decorated, out, sizeof out), nullptr);
    EXPECT_STREQ(out, GetParam().exported);
}

INSTANTIATE_TEST_SUITE_P(Names, EntryNameTest,
    ::testing::Values(NameCase{"_mivra_open@4", "mivra_open"}, NameCase{"_LibMain@12", "LibMain"},
        NameCase{"_mivra_init@0", "mivra_init"}, NameCase{"mivra_open", "mivra_open"},  // undecorated: as it is
        NameCase{"_mivra_open", "_mivra_open"}, NameCase{"mivra_open@4", "mivra_open@4"},
        NameCase{"_mivra_open@", "_mivra_open@"}, NameCase{"_mivra@open4", "_mivra@open4"}, NameCase{"", ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(EntryName, EveryRowOfTheExportListMapsToItsCName)
{
    char out[64];
#define KORVANE_CHECK_ROW(name, decorated)                                                                             \
    ASSERT_NE(korvane_entry_name(decorated, out, sizeof out), nullptr);                                                \
    EXPECT_STREQ(out, #name);
    KORVANE_EXPORTS(KORVANE_CHECK_ROW)
#undef KORVANE_CHECK_ROW
}

TEST(EntryName, RefusesAnOutputTooSmallForTheNameAndItsTerminator)
{
    // The name's 10 characters and its terminator need exactly 11 bytes, so size 10 is refused and
    // size 11 returns out itself.
    char out[11];
    EXPECT_EQ(korvane_entry_name("_mivra_open@4", out, 10), nullptr);  // "mivra_open" is 10 chars
    EXPECT_EQ(korvane_entry_name("_mivra_open@4", out, 11), out);
    EXPECT_STREQ(out, "mivra_open");
    // Even an empty name needs one byte for its terminator.
    EXPECT_EQ(korvane_entry_name("", out, 0), nullptr);
}

}  // namespace
}  // namespace korvane::core::testing
