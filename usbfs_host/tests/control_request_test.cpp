// SPDX-License-Identifier: MIT
// The control request grammar on its own: what parses to what, and what is
// refused with which reason.
#include <gtest/gtest.h>

#include <string>

#include "control_request.h"

namespace {

using korvane::usbfs_host::ControlRequest;
using korvane::usbfs_host::RequestVerb;

// Two value-parameterized tests pin down the control request grammar by calling the parser and
// formatter directly, with no host or socket. An accepted line is parsed, compared with the
// expected request, then formatted and compared with its canonical spelling. A refused line must
// fail to parse and leave exactly the expected reason in the error string. Rows share no state, so
// their order does not matter.
struct Accepted {
    std::string line;
    // Members left out of a row's braces keep their defaults and still take part in the
    // comparison.
    ControlRequest request;
    std::string canonical;  // what it formats back to
};

class AcceptedRequests : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedRequests, ParseAndFormatBack)
{
    const Accepted& c = GetParam();
    ControlRequest request;
    std::string error;
    // Stops here on failure, since comparing or formatting a request that did not parse would only
    // add noise.
    ASSERT_TRUE(korvane::usbfs_host::parse_control_request(c.line, request, error)) << c.line << ": " << error;
    // Checked apart from the text: a parser and formatter that were wrong in matching ways could
    // still give back the right line.
    EXPECT_EQ(request, c.request);
    EXPECT_EQ(korvane::usbfs_host::format_control_request(request), c.canonical);
}

// Input spelling may differ from the canonical one: "short 0 0x2 0" reads its endpoint as hex and
// comes back as "short 0 02 0", two lowercase digits without a prefix. A count of 1 equals leaving
// the count out, so "stall 0 83 1" formats as "stall 0 83", while a count of 3 is kept.
INSTANTIATE_TEST_SUITE_P(Grammar, AcceptedRequests,
    ::testing::Values(Accepted{"unplug 0", {RequestVerb::Unplug, 0}, "unplug 0"},
        Accepted{"replug 12", {RequestVerb::Replug, 12}, "replug 12"},
        Accepted{"position 999999999", {RequestVerb::Position, 999999999}, "position 999999999"},
        Accepted{"short 1 83 100", {RequestVerb::Short, 1, 0x83, 100}, "short 1 83 100"},
        Accepted{"short 0 0x2 0", {RequestVerb::Short, 0, 0x02, 0}, "short 0 02 0"},
        Accepted{"stall 0 0X8A", {RequestVerb::Stall, 0, 0x8A}, "stall 0 8a"},
        Accepted{"timeout 3 ff", {RequestVerb::Timeout, 3, 0xFF}, "timeout 3 ff"},
        Accepted{"corrupt 0 0x82", {RequestVerb::Corrupt, 0, 0x82}, "corrupt 0 82"},
        Accepted{"config 0 on", {RequestVerb::Config, 0, 0, 0, true}, "config 0 on"},
        Accepted{"config 0 off", {RequestVerb::Config, 0, 0, 0, false}, "config 0 off"},
        Accepted{"short 0 83 0 10", {RequestVerb::Short, 0, 0x83, 0, false, 10}, "short 0 83 0 10"},
        Accepted{"stall 0 83 1", {RequestVerb::Stall, 0, 0x83}, "stall 0 83"},
        Accepted{
            "timeout 1 0x82 999999999", {RequestVerb::Timeout, 1, 0x82, 0, false, 999999999}, "timeout 1 82 999999999"},
        Accepted{"corrupt 0 82 3", {RequestVerb::Corrupt, 0, 0x82, 0, false, 3}, "corrupt 0 82 3"}));

struct Refused {
    // Becomes the test's name suffix, so it must be unique among the rows and hold only characters
    // GoogleTest accepts in a name.
    const char* name;
    std::string line;
    // Compared whole, so rewording a parser message means changing its rows too.
    std::string reason;
};

class RefusedRequests : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedRequests, FailWithTheirReason)
{
    ControlRequest request;
    std::string error;
    // Not fatal, so a line accepted by mistake still has its error text compared below.
    EXPECT_FALSE(korvane::usbfs_host::parse_control_request(GetParam().line, request, error));
    EXPECT_EQ(error, GetParam().reason);
}

// Several rows break two rules and so fix the order of the checks: "position " plus 4096 digits is
// 4105 bytes and must fail on length, not on its card number. EmbeddedNul passes its length, 11,
// because a plain literal would end at the NUL and leave the valid "unplug 0". CardTooLong has ten
// digits, one more than the longest accepted card.
INSTANTIATE_TEST_SUITE_P(Grammar, RefusedRequests,
    ::testing::Values(Refused{"Empty", "", "empty request"}, Refused{"UnknownVerb", "yank 0", "unknown request"},
        Refused{"VerbInCapitals", "UNPLUG 0", "unknown request"}, Refused{"NoCard", "unplug", "unplug needs a card"},
        Refused{"FractionalCard", "unplug 0.5", "a card is a decimal number"},
        Refused{"NegativeCard", "unplug -1", "a card is a decimal number"},
        Refused{"SignedCard", "unplug +1", "a card is a decimal number"},
        Refused{"HexCard", "unplug 0x1", "a card is a decimal number"},
        Refused{"LeadingZero", "unplug 01", "a card is a decimal number"},
        Refused{"CardTooLong", "unplug 1000000000", "a card is a decimal number"},
        Refused{"TrailingWord", "unplug 0 now", "unplug takes 1 argument"},
        Refused{"TrailingSpace", "unplug 0 ", "words are separated by single spaces"},
        Refused{"LeadingSpace", " unplug 0", "words are separated by single spaces"},
        Refused{"DoubleSpace", "unplug  0", "words are separated by single spaces"},
        Refused{"Tab", "unplug\t0", "request holds a byte that is not printable ASCII"},
        Refused{"CarriageReturn", "unplug 0\r", "request holds a byte that is not printable ASCII"},
        Refused{"EmbeddedNul", std::string("unplug 0\0 1", 11), "request holds a byte that is not printable ASCII"},
        Refused{"HighByte", "unplug \xC3\xA9", "request holds a byte that is not printable ASCII"},
        Refused{"ManyWords", "short 0 83 1 2 3", "too many words"},
        Refused{"NoEndpoint", "stall 0", "stall needs an endpoint"},
        Refused{"EndpointTooWide", "stall 0 183", "an endpoint is one or two hex digits"},
        Refused{"EndpointNotHex", "timeout 0 8g", "an endpoint is one or two hex digits"},
        Refused{"BarePrefix", "timeout 0 0x", "an endpoint is one or two hex digits"},
        Refused{"NoLength", "short 0 83", "short needs a length"},
        Refused{"NegativeLength", "short 0 83 -1", "a length is a decimal number"},
        Refused{"ConfigWithoutState", "config 0", "config takes on or off"},
        Refused{"ConfigOtherState", "config 0 yes", "config takes on or off"},
        Refused{"StallTrailingWord", "stall 0 83 1 2", "stall takes 2 or 3 arguments"},
        Refused{"ZeroCount", "corrupt 0 82 0", "a count is a decimal number from 1"},
        Refused{"CountNotDecimal", "short 0 83 0 x", "a count is a decimal number from 1"},
        Refused{"CountOnAnUnplug", "replug 0 2", "replug takes 1 argument"},
        Refused{"Overlong", "position " + std::string(4096, '1'), "request longer than 4096 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
