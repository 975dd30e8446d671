// SPDX-License-Identifier: MIT
// Loading and unloading, LibMain, the exported names and their mapping.
#include <set>

#include "elf_dynamic_symbols.h"
#include "korvane_fixture.h"

namespace korvane_test {
namespace {

using LoadTest = KorvaneTest;

// Tests what loading, unloading and LibMain do to the USB layer, which symbols the built library
// exports, and how korvane_entry_name turns decorated names into exported ones. The load and
// LibMain tests use the fixture, which has already loaded the library when a test body starts, so
// each makes its CallLog after that to leave the first usb_init out. The symbol and name tests
// need no loaded library or card: one reads the file's symbol table, the others call the mapping
// function directly.
TEST_F(LoadTest, LoadingCallsUsbInitOnceAndScansNothing)
{
    vusb_add_bus();
    add_cards(0, 2);
    library_.unload();
    // Cleared before the CallLog is made: size() subtracts the mark from the log's count, and
    // clearing later would make that unsigned difference wrap.
    vusb_log_clear();
    CallLog log;
    reload();
    EXPECT_EQ(log.functions(), std::vector<std::string>{"usb_init"}) << log.describe();
}

TEST_F(LoadTest, UnloadingMakesNoCallAndLeavesTheConnectionOpen)
{
    open_one_card();
    CallLog log;
    library_.unload();
    EXPECT_TRUE(log.empty()) << log.describe();
}

TEST_F(LoadTest, ReloadingStartsFromAZeroedFrameBuffer)
{
    open_one_card();
    leave_in_cmd_buffer({5, 0xAA, 0x07, 0x00, 0x00, 0x00});
    // Without a connection the next version request gets no reply, so its result shows what the
    // frame buffer already held.
    ASSERT_EQ(k().mivra_close(), 0);
    // The echo put 5, 0xAA, 0x07 in bytes 0 to 2. The request replaces byte 1 with 12 and leaves
    // byte 2, so the result is 12 + 1792 = 1804.
    ASSERT_EQ(k().mivra_get_version(), 12 + 256 * 7) << "byte 2 left by the echo";
    reload();
    EXPECT_EQ(k().mivra_get_version(), 12);
}

// One reason passed to LibMain and the number of usb_init calls it must cause. The test holds the
// whole log to the same number, so a different call fails it too.
struct LibMainCase {
    uint32_t reason;
    size_t usb_init_calls;
};

void PrintTo(const LibMainCase &c, std::ostream *os) { *os << "reason " << c.reason; }

class LibMainTest : public KorvaneTest, public ::testing::WithParamInterface<LibMainCase> {};

TEST_P(LibMainTest, OnlyProcessAttachInitialisesTheUsbLayer)
{
    int module_tag = 0;
    CallLog log;
    EXPECT_EQ(k().LibMain(&module_tag, GetParam().reason, nullptr), 1);
    EXPECT_EQ(log.size(), GetParam().usb_init_calls) << log.describe();
    EXPECT_EQ(log.of("usb_init").size(), GetParam().usb_init_calls) << log.describe();
}

INSTANTIATE_TEST_SUITE_P(Reasons, LibMainTest,
                         ::testing::Values(LibMainCase{1, 1},  // process attach
                                           LibMainCase{0, 0},  // process detach
                                           LibMainCase{2, 0},  // thread attach
                                           LibMainCase{3, 0},  // thread detach
                                           LibMainCase{4, 0}, LibMainCase{0x101, 0},
                                           LibMainCase{0xFFFFFFFFu, 0}),
                         [](const auto &info) { return "Reason" + std::to_string(info.param.reason); });

TEST(ExportedSymbols, DynamicSymbolTableHoldsExactlyTheElevenEntries)
{
    std::set<std::string> defined;
    std::string error;
    ASSERT_TRUE(read_defined_dynamic_symbols(KORVANE_LIBRARY_PATH, &defined, &error)) << error;

#define KORVANE_NAME(name, decorated) #name,
    const std::set<std::string> expected{KORVANE_EXPORTS(KORVANE_NAME)};
#undef KORVANE_NAME
    // A set merges duplicates, so this size check also catches a name listed twice in
    // KORVANE_EXPORTS.
    ASSERT_EQ(expected.size(), 11u);
    EXPECT_EQ(defined, expected);
}

struct NameCase {
    const char *decorated;
    const char *exported;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << '"' << c.decorated << "\" -> \"" << c.exported << '"'; }

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, MapsDecoratedNameToElfName)
{
    char out[64];
    ASSERT_NE(korvane_entry_name(GetParam().decorated, out, sizeof out), nullptr);
    EXPECT_STREQ(out, GetParam().exported);
}

// A name is changed only when it has both the leading underscore and a final @ followed by digits.
// "_mivra_open@" has no digits and "_mivra@open4" has letters after the @, so both come back as
// they are.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    ::testing::Values(NameCase{"_mivra_open@4", "mivra_open"}, NameCase{"_LibMain@12", "LibMain"},
                      NameCase{"_mivra_init@0", "mivra_init"},
                      NameCase{"mivra_open", "mivra_open"},  // undecorated: as it is
                      NameCase{"_mivra_open", "_mivra_open"}, NameCase{"mivra_open@4", "mivra_open@4"},
                      NameCase{"_mivra_open@", "_mivra_open@"}, NameCase{"_mivra@open4", "_mivra@open4"},
                      NameCase{"", ""}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(EntryName, EveryRowOfTheExportListMapsToItsCName)
{
    char out[64];
#define KORVANE_CHECK_ROW(name, decorated)                                 \
    ASSERT_NE(korvane_entry_name(decorated, out, sizeof out), nullptr); \
    EXPECT_STREQ(out, #name);
    KORVANE_EXPORTS(KORVANE_CHECK_ROW)
#undef KORVANE_CHECK_ROW
}

TEST(EntryName, RefusesAnOutputTooSmallForTheNameAndItsTerminator)
{
    // Exactly the 10 characters of "mivra_open" and the terminator, so capacities 10 and 11 lie on
    // either side of the limit.
    char out[11];
    EXPECT_EQ(korvane_entry_name("_mivra_open@4", out, 10), nullptr);  // "mivra_open" is 10 chars
    EXPECT_EQ(korvane_entry_name("_mivra_open@4", out, 11), out);
    EXPECT_STREQ(out, "mivra_open");
    // Even an empty name needs one byte for its terminator.
    EXPECT_EQ(korvane_entry_name("", out, 0), nullptr);
}

}  // namespace
}  // namespace korvane_test
