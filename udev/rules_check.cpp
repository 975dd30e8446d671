// SPDX-License-Identifier: MIT
// The udev rules grammar, line by line: each pair's key, operator and value judged as udev would.
#include "rules_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace korvane::udev {
namespace {

// Checks udev rules text without running it. check joins continued lines into one rule, LineParser
// splits that rule into pairs, and check_pair holds each pair against the table in keys(). Syntax
// stops at a rule's first problem, while a rule that parses can report one problem per pair. GOTO
// targets are compared with the labels once the whole text has been read. Each operator is one
// bit, so a key's permitted operators form a mask.
enum Op : unsigned {
    Match = 1u << 0,    // ==
    Nomatch = 1u << 1,  // !=
    Assign = 1u << 2,   // =
    Add = 1u << 3,      // +=
    Remove = 1u << 4,   // -=
    Final = 1u << 5,    // :=
};
constexpr unsigned kMatchOps = Match | Nomatch;
// Remove is left out because few keys take it; SYMLINK and TAG add it themselves.
constexpr unsigned kAssignOps = Assign | Add | Final;

// Whether a key is written with {attribute}, as in ATTR{idVendor}: an error, a choice or a must.
enum class Attr { Forbidden, Optional, Required };

// What the table knows of a key: its use of {attribute} and the mask of Op bits it accepts.
struct KeyRule {
    Attr attr;
    unsigned ops;
};

// The table is built on the first call and shared afterwards. A key missing from it is reported as
// unknown, so supporting a new key starts with an entry here.
const std::map<std::string, KeyRule, std::less<>>& keys()
{
    static const std::map<std::string, KeyRule, std::less<>> table = {
        // Keys that only compare.
        {"ACTION", {Attr::Forbidden, kMatchOps}},
        {"DEVPATH", {Attr::Forbidden, kMatchOps}},
        {"KERNEL", {Attr::Forbidden, kMatchOps}},
        {"KERNELS", {Attr::Forbidden, kMatchOps}},
        {"SUBSYSTEM", {Attr::Forbidden, kMatchOps}},
        {"SUBSYSTEMS", {Attr::Forbidden, kMatchOps}},
        {"DRIVER", {Attr::Forbidden, kMatchOps}},
        {"DRIVERS", {Attr::Forbidden, kMatchOps}},
        {"TAGS", {Attr::Forbidden, kMatchOps}},
        {"RESULT", {Attr::Forbidden, kMatchOps}},
        {"ATTRS", {Attr::Required, kMatchOps}},
        {"CONST", {Attr::Required, kMatchOps}},
        {"TEST", {Attr::Optional, kMatchOps}},
        // Keys that run something and match on its outcome; "=" is accepted.
        {"PROGRAM", {Attr::Forbidden, kMatchOps | Assign}},
        {"IMPORT", {Attr::Required, kMatchOps | Assign}},
        // Keys that compare or assign.
        {"NAME", {Attr::Forbidden, kMatchOps | Assign | Final}},
        {"SYMLINK", {Attr::Forbidden, kMatchOps | kAssignOps | Remove}},
        {"TAG", {Attr::Forbidden, kMatchOps | kAssignOps | Remove}},
        {"ENV", {Attr::Required, kMatchOps | kAssignOps}},
        {"ATTR", {Attr::Required, kMatchOps | Assign | Final}},
        {"SYSCTL", {Attr::Required, kMatchOps | Assign | Final}},
        // Keys that only assign.
        {"OWNER", {Attr::Forbidden, Assign | Final}},
        {"GROUP", {Attr::Forbidden, Assign | Final}},
        {"MODE", {Attr::Forbidden, Assign | Final}},
        {"SECLABEL", {Attr::Required, kAssignOps}},
        {"RUN", {Attr::Optional, kAssignOps}},
        {"OPTIONS", {Attr::Forbidden, kAssignOps}},
        {"LABEL", {Attr::Forbidden, Assign}},
        {"GOTO", {Attr::Forbidden, Assign}},
    };
    return table;
}

// One key{attr} op "value" item. An empty attr means that no braces were written, since the parser
// rejects empty ones; op holds a single Op bit.
struct Pair {
    std::string key;
    std::string attr;
    unsigned op;
    std::string value;
};

// A cursor over one joined rule. It keeps a view and no copy, so the text must outlive the parser.
// pos_ only moves forward and does not pass the end of the text.
class LineParser {
public:
    explicit LineParser(std::string_view text) : text_(text) {}

    // Parses the whole rule; returns an empty string or the first problem.
    std::string parse(std::vector<Pair>& pairs)
    {
        skip_space();
        // Pairs are separated by commas. A comma after the last pair is accepted, because the loop
        // then finds the text used up.
        while (pos_ < text_.size()) {
            Pair pair;
            if (std::string problem = parse_pair(pair); !problem.empty()) return problem;
            pairs.push_back(std::move(pair));
            skip_space();
            if (pos_ == text_.size()) break;
            if (text_[pos_] != ',') return "missing comma after " + pairs.back().key;
            ++pos_;
            skip_space();
        }
        return {};
    }

private:
    void skip_space()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }

    // Reads one pair from pos_ and leaves pos_ just after the closing quote. On a problem pos_
    // stays where reading stopped, so parsing cannot be resumed.
    std::string parse_pair(Pair& pair)
    {
        const size_t key_begin = pos_;
        while (pos_ < text_.size() && (std::isupper(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            ++pos_;
        pair.key = std::string(text_.substr(key_begin, pos_ - key_begin));
        // Key characters are upper-case letters and underscores, so a lower-case word also ends
        // here; the message quotes up to 20 characters of it.
        if (pair.key.empty()) return "expected a key at \"" + std::string(text_.substr(pos_, 20)) + "\"";
        if (pos_ < text_.size() && text_[pos_] == '{') {
            const size_t close = text_.find('}', pos_);
            if (close == std::string_view::npos) return "unterminated {attribute} after " + pair.key;
            pair.attr = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
            if (pair.attr.empty()) return "empty {attribute} after " + pair.key;
            pos_ = close + 1;
        }
        skip_space();
        // "==" must come before "=": the first spelling that fits wins, and "=" would otherwise
        // take half of "==" and leave the other half where the quote is expected.
        static const std::pair<std::string_view, Op> operators[] = {
            {"==", Match}, {"!=", Nomatch}, {"+=", Add}, {"-=", Remove}, {":=", Final}, {"=", Assign}};
        pair.op = 0;
        for (const auto& [spelling, op] : operators) {
            if (text_.substr(pos_, spelling.size()) == spelling) {
                pair.op = op;
                pos_ += spelling.size();
                break;
            }
        }
        if (pair.op == 0) return "expected an operator after " + pair.key;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == 'e' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"')
            ++pos_;  // e"..." takes C escapes; its quoting is the same
        if (pos_ >= text_.size() || text_[pos_] != '"') return "value of " + pair.key + " is not in double quotes";
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) return "unterminated value of " + pair.key;
            const char c = text_[pos_++];
            if (c == '"') break;
            // A backslash keeps the next character from ending the value, and both are stored:
            // a\"b stays four characters. A backslash at the very end falls through, and the next
            // turn reports the value as unterminated.
            if (c == '\\' && pos_ < text_.size()) {
                pair.value += c;
                pair.value += text_[pos_++];
                continue;
            }
            pair.value += c;
        }
        return {};
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// Returns the first problem of a pair or an empty string. The key is looked up first because the
// later checks need its table entry.
std::string check_pair(const Pair& pair)
{
    const auto it = keys().find(pair.key);
    if (it == keys().end()) return "unknown key " + pair.key;
    const KeyRule& rule = it->second;
    if (rule.attr == Attr::Required && pair.attr.empty()) return pair.key + " needs an {attribute}";
    if (rule.attr == Attr::Forbidden && !pair.attr.empty()) return pair.key + " takes no {attribute}";
    if ((rule.ops & pair.op) == 0) {
        // Only the wording depends on this: KERNEL="x" "cannot be assigned", MODE=="0660" "cannot
        // be matched".
        const bool matching = pair.op & kMatchOps;
        return pair.key +
               (matching ? " cannot be matched with this operator" : " cannot be assigned with this operator");
    }
    // A value starting with '$' is a substitution whose result is not known here, so only literal
    // modes are checked.
    if (pair.key == "MODE" && !pair.value.empty() && pair.value[0] != '$') {
        if (pair.value.size() < 3 || pair.value.size() > 4 ||
            !std::all_of(pair.value.begin(), pair.value.end(), [](char c) { return c >= '0' && c <= '7'; }))
            return "MODE \"" + pair.value + "\" is not an octal mode";
        // Bit 02 is write permission for others: 0666 is reported, 0664 passes.
        if (std::stoul(pair.value, nullptr, 8) & 02) return "MODE \"" + pair.value + "\" lets everybody write";
    }
    if ((pair.key == "OWNER" || pair.key == "GROUP" || pair.key == "LABEL" || pair.key == "GOTO") && pair.value.empty())
        return pair.key + " needs a value";
    return {};
}

}  // namespace

std::vector<Problem> check(std::string_view text)
{
    std::vector<Problem> problems;
    std::set<std::string> labels;
    std::vector<std::pair<int, std::string>> gotos;

    int line_number = 0;
    std::string rule;
    // A rule continued over several lines is reported at the line where it starts.
    int rule_line = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // The last line may lack a newline; begin then becomes text.size() + 1, which ends the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        ++line_number;

        // An empty buffer means that a new rule starts here; blank lines and comments are skipped
        // only at that point.
        if (rule.empty()) {
            const size_t first = line.find_first_not_of(" \t\r");
            if (first == std::string_view::npos || line[first] == '#') continue;
            rule_line = line_number;
        }
        // The carriage return of a CRLF file goes first, or it would hide a backslash before it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\\') {
            line.remove_suffix(1);
            rule.append(line);
            // begin already points past this line, so here no line is left to continue with.
            if (begin >= text.size()) problems.push_back({rule_line, "continuation at the end of the file"});
            continue;
        }
        rule.append(line);

        std::vector<Pair> pairs;
        LineParser parser(rule);
        // A rule that does not parse contributes no labels or jumps, so a GOTO to a label in it is
        // reported as well.
        if (std::string problem = parser.parse(pairs); !problem.empty()) {
            problems.push_back({rule_line, problem});
        } else {
            for (const Pair& pair : pairs) {
                if (std::string problem = check_pair(pair); !problem.empty()) problems.push_back({rule_line, problem});
                if (pair.key == "LABEL") labels.insert(pair.value);
                if (pair.key == "GOTO") gotos.emplace_back(rule_line, pair.value);
            }
        }
        rule.clear();
    }
    // Done after the loop because a GOTO normally jumps forward, to a label not yet read when the
    // jump is met.
    for (const auto& [line, label] : gotos) {
        if (!labels.count(label)) problems.push_back({line, "GOTO \"" + label + "\" has no LABEL"});
    }
    // The GOTO problems were added last and have to be moved among the others by line. Problems on
    // the same line have no guaranteed order.
    std::sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) { return a.line < b.line; });
    return problems;
}

}  // namespace korvane::udev
