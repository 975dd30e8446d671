// SPDX-License-Identifier: MIT
// The rules checker on single rules, and the shipped rules files against each other.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rules_check.h"

namespace {

struct RuleCase {
    const char* rule;
    const char* problem;  // a part of the message expected, or "" for a valid rule
};

class OneRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OneRule, IsJudgedAsUdevWould)
{
    const RuleCase& c = GetParam();
    const auto problems = korvane::udev::check(c.rule);
    if (c.problem[0] == '\0') {
        EXPECT_TRUE(problems.empty()) << c.rule << ": " << problems.front().message;
    } else {
        ASSERT_EQ(problems.size(), 1u) << c.rule;
        EXPECT_NE(problems[0].message.find(c.problem), std::string::npos) << problems[0].message;
    }
}

// Each faulty rule must hold exactly one fault, or the size test fails. The valid cases also cover
// a trailing comma, escaped quotes, a jump to a later line and text with no rule in it.
INSTANTIATE_TEST_SUITE_P(Grammar, OneRule,
    ::testing::Values(
        RuleCase{R"(SUBSYSTEM=="usb", ATTR{idVendor}=="0426", ATTR{idProduct}=="1000", TAG+="uaccess")", ""},
        RuleCase{R"(SUBSYSTEM=="usb", ATTR{idVendor}=="0426", GROUP="plugdev", MODE="0660")", ""},
        RuleCase{R"(ACTION!="add", GOTO="end")"
                 "\n"
                 R"(LABEL="end")",
            ""},
        RuleCase{R"(KERNEL=="sd*", ENV{ID_X}="1", RUN+="/bin/true \"quoted\"", OPTIONS+="nowatch",)", ""},
        RuleCase{"  # a comment\n\n", ""},
        RuleCase{R"(SUBSYSTEM="usb", TAG+="uaccess")", "SUBSYSTEM cannot be assigned"},
        RuleCase{R"(SUBSYSTEM=="usb", MODE=="0660")", "MODE cannot be matched"},
        RuleCase{R"(SUBSYSTEM=="usb", TAG<="uaccess")", "expected an operator"},
        RuleCase{R"(SUBSYSTEM=="usb", ATTR{idVendor}==0426)", "not in double quotes"},
        RuleCase{R"(SUBSYSTEM=="usb", ATTR{idVendor}=="0426)", "unterminated value"},
        RuleCase{R"(SUBSYSTEM=="usb" TAG+="uaccess")", "missing comma"},
        RuleCase{R"(SUBSYSTEM=="usb", VENDOR=="0426")", "unknown key VENDOR"},
        RuleCase{R"(SUBSYSTEM=="usb", ATTR=="0426")", "needs an {attribute}"},
        RuleCase{R"(SUBSYSTEM{x}=="usb")", "takes no {attribute}"},
        RuleCase{R"(SUBSYSTEM=="usb", GROUP-="plugdev")", "GROUP cannot be assigned"},
        RuleCase{R"(SUBSYSTEM=="usb", MODE="rw-rw----")", "not an octal mode"},
        RuleCase{R"(SUBSYSTEM=="usb", MODE="0666")", "lets everybody write"},
        RuleCase{R"(SUBSYSTEM=="usb", GOTO="nowhere")", "has no LABEL"},
        RuleCase{"SUBSYSTEM==\"usb\", \\\n  ATTRS{idVendor}=\"0426\"", "ATTRS cannot be assigned"}));

std::string read(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The files we ship: each valid; the naming file sets the flag that both policy files test, and the
// seat policy sorts before 70-uaccess.rules, which turns the tag into an ACL.
TEST(RulesFiles, NamingAndPolicyFilesAgree)
{
    const std::string naming = read(UDEV_DIR "/60-korvane.rules");
    for (const char* needle : {"SUBSYSTEM==\"usb\"", "ENV{DEVTYPE}==\"usb_device\"", "ATTR{idVendor}==\"0426\"",
             "ATTR{idProduct}==\"1000\"", "ENV{ID_KORVANE}=\"1\""})
        EXPECT_NE(naming.find(needle), std::string::npos) << needle;
    const struct {
        const char* file;
        const char* grant;
    } policies[] = {
        {"61-korvane-uaccess.rules", "TAG+=\"uaccess\""}, {"61-korvane-plugdev.rules", "GROUP=\"plugdev\""}};
    for (const auto& policy : policies) {
        const std::string text = read(std::string(UDEV_DIR "/") + policy.file);
        EXPECT_NE(text.find("ENV{ID_KORVANE}==\"1\", "), std::string::npos) << policy.file;
        EXPECT_NE(text.find(policy.grant), std::string::npos) << policy.file;
        EXPECT_LT(std::string(policy.file), std::string("70-uaccess.rules"));
    }
    for (const char* file : {"60-korvane.rules", "61-korvane-uaccess.rules", "61-korvane-plugdev.rules"}) {
        for (const auto& problem : korvane::udev::check(read(std::string(UDEV_DIR "/") + file)))
            ADD_FAILURE() << file << ":" << problem.line << ": " << problem.message;
    }
}

TEST(RulesFiles, BrokenFixtureFailsOnEveryRule)
{
    std::vector<int> lines;
    for (const auto& problem : korvane::udev::check(read(UDEV_DIR "/tests/broken.rules")))
        lines.push_back(problem.line);
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 6}));
}

}  // namespace
