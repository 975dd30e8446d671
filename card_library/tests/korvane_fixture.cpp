// SPDX-License-Identifier: MIT
// The library tests' fixture and call log: a fresh library a test, cards on the virtual bus.
#include "korvane_fixture.h"

#include <sstream>

namespace korvane::core::testing {

// Names come in call order with repeats kept, so a test can compare the whole sequence at once.
std::vector<std::string> CallLog::functions() const
{
    std::vector<std::string> names;
    for (size_t i = 0; i < size(); ++i) names.emplace_back((*this)[i].function);
    return names;
}

// Returns copies of the matching entries. A function that was not called gives an empty vector, so
// its size serves as a call count.
std::vector<vusb_call> CallLog::of(const std::string& function) const
{
    std::vector<vusb_call> calls;
    for (size_t i = 0; i < size(); ++i)
        if (function == (*this)[i].function) calls.push_back((*this)[i]);
    return calls;
}

std::string CallLog::describe() const
{
    std::ostringstream out;
    for (size_t i = 0; i < size(); ++i) {
        const vusb_call& c = (*this)[i];
        out << "  " << c.function << " device " << c.device << " handle " << c.handle << " ep " << c.endpoint << " len "
            << c.length << " rt " << c.requesttype << " req " << c.request << " val " << c.value << " idx " << c.index
            << " size " << c.size << " -> " << c.result << "\n";
    }
    return out.str();
}

KorvaneTest::KorvaneTest() : library_(KORVANE_LIBRARY_PATH) {}

// The reset comes before the load because loading itself calls usb_init. The residency check comes
// before it too: loading a file that is still mapped would only add a reference and keep the old
// data.
void KorvaneTest::SetUp()
{
    vusb_reset();
    ASSERT_FALSE(library_.resident()) << library_.path() << " is still mapped from an earlier load";
    std::string error;
    ASSERT_TRUE(library_.load(&error)) << error;
    // A library that really was loaded afresh has a zeroed cmd_buffer: with
    // no connection the version request leaves its code in byte 1 and byte 2 at 0.
    ASSERT_EQ(k().mivra_get_version(), kVersionWithoutReply);
}

void KorvaneTest::TearDown()
{
    library_.unload();
    EXPECT_FALSE(library_.resident()) << "unloading left " << library_.path() << " mapped";
}

// Unlike SetUp, this leaves the virtual bus and its cards in place. Pointers copied out of k()
// earlier are stale afterwards.
void KorvaneTest::reload()
{
    library_.unload();
    ASSERT_FALSE(library_.resident()) << "unloading left " << library_.path() << " mapped";
    std::string error;
    ASSERT_TRUE(library_.load(&error)) << error;
}

std::vector<int> KorvaneTest::add_cards(int bus, int count)
{
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) ids.push_back(vusb_add_device(bus, kVendor, kProduct));
    return ids;
}

// EXPECT is used because GoogleTest's ASSERT macros need a void function, so the id is returned
// even after a failure.
int KorvaneTest::open_one_card()
{
    const int card = add_cards(vusb_add_bus(), 1).at(0);
    EXPECT_EQ(k().mivra_init(), 1u);
    EXPECT_EQ(k().mivra_open(0), 0u);
    return card;
}

// Needs an open card. For example, {5, 0xAA, 0x07, 0, 0, 0} passes the length check: six bytes, 5
// + 1.
void KorvaneTest::leave_in_cmd_buffer(const std::vector<uint8_t>& message)
{
    ASSERT_FALSE(message.empty());
    ASSERT_EQ(message.size(), size_t(message[0]) + 1) << "a message is its length byte and that many more";
    ASSERT_EQ(k().mivra_write_channel(0, message.data()), 0);
    uint8_t ignored[1];
    ASSERT_EQ(k().mivra_read_channel(0, ignored), 0);
}

}  // namespace korvane::core::testing
