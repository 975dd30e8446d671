// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rules_check.h"

namespace {

struct RuleCase {
    const char *rule;
    const char *problem;  // a part of the message expected, or "" for a valid rule
};

class OneRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OneRule, IsJudgedAsUdevWould)
{
    const RuleCase &c = GetParam();
    const auto problems = udev_rules::check(c.rule);
    if (c.problem[0] == '\0') {
        EXPECT_TRUE(problems.empty()) << c.rule << ": " << problems.front().message;
    } else {
        ASSERT_EQ(problems.size(), 1u) << c.rule;
        EXPECT_NE(problems[0].message.find(c.problem), std::string::npos) << problems[0].message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, OneRule,
    ::testing::Values(
        RuleCase{R"(SUBSYSTEM=="usb", ATTR{idVendor}=="0426", ATTR{idProduct}=="1000", TAG+="uaccess")", ""},
        RuleCase{R"(SUBSYSTEM=="usb", ATTR{idVendor}=="0426", GROUP="plugdev", MODE="0660")", ""},
        RuleCase{R"(ACTION!="add", GOTO="end")" "\n" R"(LABEL="end")", ""},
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

std::string read(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(RulesFiles, OursIsValidAndTheBrokenFixtureFailsOnEveryRule)
{
    const std::string ours = read(UDEV_DIR "/60-korvane.rules");
    ASSERT_NE(ours.find("TAG+=\"uaccess\""), std::string::npos);
    for (const auto &problem : udev_rules::check(ours)) ADD_FAILURE() << problem.line << ": " << problem.message;

    // The group alternative in our file's comment is valid too once enabled.
    const size_t alternative = ours.find("# SUBSYSTEM==");
    ASSERT_NE(alternative, std::string::npos);
    EXPECT_TRUE(udev_rules::check(ours.substr(alternative + 2)).empty());

    std::vector<int> lines;
    for (const auto &problem : udev_rules::check(read(UDEV_DIR "/tests/broken.rules"))) lines.push_back(problem.line);
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 6}));
}

}  // namespace
