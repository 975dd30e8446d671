// SPDX-License-Identifier: MIT
// The demo set-up: usb_init reads the environment when nothing else has set
// the bus up. Its own executable, since any vusb_* call turns it off.
#include <usb.h>

#include "vusb_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(_WIN32)
// msvcrt has _putenv_s where POSIX has setenv; the DLL reads the same environment.
int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
#endif

int count_devices()
{
    int n = 0;
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) ++n;
    return n;
}

// With pacing on, a read of channel two with no message pending waits out
// its timeout; with pacing off it fails at once.
bool reads_are_paced()
{
    struct usb_device* card = usb_get_busses() ? usb_get_busses()->devices : nullptr;
    if (!card) return false;
    usb_dev_handle* handle = usb_open(card);
    constexpr int kTimeoutMs = 50;
    char reply[64];
    const auto begin = std::chrono::steady_clock::now();
    usb_bulk_read(handle, 0x82, reply, sizeof reply, kTimeoutMs);
    return std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(kTimeoutMs);
}

struct SettingCase {
    const char* name;
    const char* cards;   // nullptr: not set
    const char* pacing;  // nullptr: not set
    int devices;
    bool paced;
    // What the set-up says on standard error: one line for each bad setting,
    // holding the setting as written, and nothing else.
    std::vector<std::string> lines;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

// The lines of a text without their ends. Windows' C run time writes "\r\n"
// for "\n" on a text-mode stream, and its GoogleTest matches only simple
// regular expressions, so standard error is compared line by line here.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

::testing::Matcher<const std::string&> says(const std::vector<std::string>& expected)
{
    return ::testing::Truly([expected](const std::string& text) {
        const std::vector<std::string> lines = lines_of(text);
        if (lines.size() != expected.size()) return false;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(expected[i]) == std::string::npos) return false;
        return true;
    });
}

// Each case runs in a process of its own that never called vusb_*; the
// exit status carries what the set-up built: devices, plus 100 when paced.
class VirtualUsbEnvironmentDeathTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(VirtualUsbEnvironmentDeathTest, TakesValidValuesAndNamesAnyOther)
{
    const SettingCase& c = GetParam();
#if defined(_WIN32)
    if (c.pacing && !*c.pacing)
        GTEST_SKIP() << "Windows' C run time keeps no empty variable: setting one to \"\" removes it";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (c.cards) setenv("KORVANE_SIM_CARDS", c.cards, 1);
            if (c.pacing) setenv("KORVANE_SIM_PACING", c.pacing, 1);
            usb_init();
            usb_find_busses();
            usb_find_devices();
            std::exit(count_devices() + (reads_are_paced() ? 100 : 0));
        },
        ::testing::ExitedWithCode(c.devices + (c.paced ? 100 : 0)), says(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Values, VirtualUsbEnvironmentDeathTest,
    ::testing::Values(SettingCase{"Unset", nullptr, nullptr, 1, true, {}},
        SettingCase{"PacingOff", nullptr, "0", 1, false, {}}, SettingCase{"PacingOn", nullptr, "1", 1, true, {}},
        SettingCase{"PacingNo", nullptr, "no", 1, true, {"KORVANE_SIM_PACING=\"no\""}},
        SettingCase{"PacingFalse", nullptr, "false", 1, true, {"KORVANE_SIM_PACING=\"false\""}},
        SettingCase{"PacingSpaceZero", nullptr, " 0", 1, true, {"KORVANE_SIM_PACING=\" 0\""}},
        SettingCase{"PacingZeroZero", nullptr, "00", 1, true, {"KORVANE_SIM_PACING=\"00\""}},
        SettingCase{"PacingTwo", nullptr, "2", 1, true, {"KORVANE_SIM_PACING=\"2\""}},
        SettingCase{"PacingEmpty", nullptr, "", 1, true, {"KORVANE_SIM_PACING=\"\""}},
        SettingCase{"NoCards", "0", "0", 0, false, {}}, SettingCase{"MostCards", "127", "0", 127, false, {}},
        SettingCase{"TooManyCards", "128", "0", 1, false, {"KORVANE_SIM_CARDS=\"128\""}},
        SettingCase{"NegativeCards", "-1", "0", 1, false, {"KORVANE_SIM_CARDS=\"-1\""}},
        SettingCase{"CardsWord", "two", "0", 1, false, {"KORVANE_SIM_CARDS=\"two\""}},
        SettingCase{"CardsTrailingSpace", "3 ", "0", 1, false, {"KORVANE_SIM_CARDS=\"3 \""}},
        SettingCase{"CardsPlusSign", "+3", "0", 1, false, {"KORVANE_SIM_CARDS=\"+3\""}},
        SettingCase{"CardsHex", "0x3", "0", 1, false, {"KORVANE_SIM_CARDS=\"0x3\""}},
        SettingCase{
            "CardsOverflow", "99999999999999999999", "0", 1, false, {"KORVANE_SIM_CARDS=\"99999999999999999999\""}},
        SettingCase{"BothBad", "many", "off", 1, true, {"KORVANE_SIM_CARDS=\"many\"", "KORVANE_SIM_PACING=\"off\""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualUsbEnvironment, UsbInitBuildsTheDemoBusOnceAndResetForgetsIt)
{
    setenv("KORVANE_SIM_CARDS", "3", 1);
    setenv("KORVANE_SIM_PACING", "0", 1);
    usb_init();
    usb_init();
    EXPECT_EQ(usb_find_busses(), 1);
    EXPECT_EQ(usb_find_devices(), 3);
    EXPECT_EQ(count_devices(), 3);
    EXPECT_EQ(usb_get_busses()->devices->descriptor.idVendor, 0x0426);

    // Without KORVANE_SIM_LOG=1 the demo keeps no log.
    EXPECT_EQ(vusb_log_count(), 0u);

    vusb_reset();
    usb_init();
    usb_find_busses();
    usb_find_devices();
    EXPECT_EQ(count_devices(), 0);
    EXPECT_EQ(vusb_log_count_of("usb_find_devices"), 1u) << "logging is back on after reset";
}

}  // namespace
