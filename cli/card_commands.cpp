// SPDX-License-Identifier: MIT
// The card checks: scan, info, speed, selftest, write and echo, each beside its JSON object's fields.
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "acquisition.h"
#include "card_session.h"
#include "korvane_core.h"
#include "report.h"

namespace korvane::cli {

namespace {

namespace core = korvane::core;
using recording::ReadCounts;

using Steady = std::chrono::steady_clock;

// Runs the one-shot checks on a card and turns the outcome into an exit status plus either text or
// a JSON object. A command builds a Reporter from its schema; those that work with one card then
// open a CardSession, do their transfers, and end in report.finish() or report.fail(). The speed
// command and the self test share time_reads(), and write and echo share send_message(), which
// also builds the frame an echo is compared with. The self test opens its card directly, since
// there a failed open is a recorded step.
double seconds_between(Steady::time_point begin, Steady::time_point end)
{
    return std::chrono::duration<double>(end - begin).count();
}

}  // namespace

const JsonSchema kScanSchema = {"scan", {"cards", "list", ""}};

int run_scan(const CardOptions& options)
{
    Reporter report(&kScanSchema, options.json);
    const std::vector<core::CardRecord> cards = core::scan();
    std::string list;
    for (const core::CardRecord& card : cards) {
        JsonObject entry;
        entry.add("index", card.index).add("bus", card.bus).add("address", card.address);
        entry.add("bus_address", card.name());
        if (card.serial.empty())
            entry.add_null("serial");
        else
            entry.add("serial", card.serial);
        if (card.firmware_version < 0)
            entry.add_null("firmware_version");
        else
            entry.add("firmware_version", card.firmware_version);
        list += (list.empty() ? "" : ",") + entry.str();
    }
    // The entries are already JSON text joined by commas, so the list goes in raw; with no cards
    // it is "[]".
    report.field().add("cards", cards.size()).add_raw("list", "[" + list + "]");
    if (!report.json()) {
        std::printf("%zu Korvane card%s found\n", cards.size(), cards.size() == 1 ? "" : "s");
        for (const core::CardRecord& card : cards) std::printf("%s\n", card.identity().c_str());
    }
    // Finding nothing is still a full report, with a count of 0, but the exit status is ExitNoCard
    // so that a script can branch on it.
    return report.finish(cards.empty() ? ExitNoCard : ExitOk);
}

const JsonSchema kInfoSchema = {
    "info", {"card", "bus_address", "firmware_version", "firmware_version_hex", "mode", "mode_hex", ""}};

int run_info(const CardOptions& options)
{
    Reporter report(&kInfoSchema, options.json);
    CardSession card;
    // The initialiser doubles as the test, which needs ExitOk to be zero: a nonzero status means
    // open_card() has already reported the failure, so it is returned as it is.
    if (const int status = open_card(card, options.card, report)) return status;
    const core::Connection::Reply version = card->version();
    const core::Connection::Reply mode = card->mode();
    // Both requests are made before the close, and their replies are judged after it, so the card
    // is released on both failure paths below too.
    card.close();
    if (!version.ok())
        return report.fail(ExitFailed, "no reply to the firmware version request: " + shortfall(version.result, 3));
    if (!mode.ok()) return report.fail(ExitFailed, "no reply to the mode request: " + shortfall(mode.result, 2));
    const unsigned v = static_cast<unsigned>(version.value), m = static_cast<unsigned>(mode.value);
    report.field()
        .add("firmware_version", v)
        .add("firmware_version_hex", hex(v, 4))
        .add("mode", m)
        .add("mode_hex", hex(m, 2));
    if (!report.json()) {
        std::printf("%s\nfirmware version: %s (%u)\nmode: %s (%u)\n", card_label(options.card, card->card()).c_str(),
            hex(v, 4).c_str(), v, hex(m, 2).c_str(), m);
    }
    return report.finish(ExitOk);
}

namespace {

struct SpeedResult {
    double seconds = 0;
    ReadCounts counts;  // bytes: what the reads moved, failed reads adding none
};

// The dialog's speed test: `reads` reads of one block in a row, timed together.
SpeedResult time_reads(core::Connection& card, long reads, long block_size)
{
    std::vector<uint8_t> block(static_cast<size_t>(block_size));
    const uint32_t length = static_cast<uint32_t>(block_size);
    SpeedResult result;
    const Steady::time_point start = Steady::now();
    // The same buffer is overwritten by each read, as the samples are not kept; count() gets the
    // length asked so that it can tell a short read from a whole one. The loop does not stop on a
    // failure, so the time covers the failed reads as well.
    for (long i = 0; i < reads; ++i) result.counts.count(card.read_channel3(block.data(), length), length);
    result.seconds = seconds_between(start, Steady::now());
    return result;
}

}  // namespace

const JsonSchema kSpeedSchema = {"speed", {"card", "bus_address", "reads", "block_size", "seconds", "bytes",
                                              "short_reads", "failed_reads", "kb_per_s", "mb_per_s", ""}};

int run_speed(const SpeedOptions& options)
{
    Reporter report(&kSpeedSchema, options.json);
    CardSession card;
    if (const int status = open_card(card, options.card, report)) return status;
    const SpeedResult result = time_reads(*card, options.reads, options.block_size);
    card.close();
    // Decimal units: 51200 bytes in 0.05 s are 1.024 MB/s, and the KB/s figure is that times 1000,
    // 1024.0.
    const double mb_per_s = megabytes_per_second(result.counts.bytes, result.seconds);
    report.field()
        .add("reads", static_cast<long long>(options.reads))
        .add("block_size", static_cast<long long>(options.block_size))
        .add("seconds", result.seconds)
        .add("kb_per_s", mb_per_s * 1000)
        .add("mb_per_s", mb_per_s);
    add_counts(report.field(), result.counts);
    if (!report.json()) {
        std::printf("time: %.6f s\nbytes: %llu\nthroughput: %.1f KB/s (%.3f MB/s)\nfailed reads: %llu of %ld\n"
                    "short reads: %llu of %ld\n",
            result.seconds, static_cast<unsigned long long>(result.counts.bytes), mb_per_s * 1000, mb_per_s,
            static_cast<unsigned long long>(result.counts.failed_reads), options.reads,
            static_cast<unsigned long long>(result.counts.short_reads), options.reads);
    }
    // Judged after the figures are out, so a run with short or failed reads still shows its rate
    // before it ends in ExitFailed.
    if (!result.counts.all_whole()) return report.fail(ExitFailed, result.counts.text());
    return report.finish(ExitOk);
}

namespace {

// The bench check's steps as they pass or fail, each with its figure.
class StepList {
public:
    explicit StepList(Reporter& report) : report_(report) {}
    // `value`: the figure's number for --json (NaN: none, null there).
    bool add(const char* name, bool passed, const std::string& figure, double value = std::nan(""))
    {
        JsonObject step;
        step.add("step", name).add("passed", passed).add("figure", figure).add("value", value);
        steps_ += (steps_.empty() ? "" : ",") + step.str();
        // One failed step keeps this false for the rest of the run, whatever passes later.
        all_passed_ = all_passed_ && passed;
        if (!report_.json()) std::printf("%s %-10s %s\n", passed ? "PASS" : "FAIL", name, figure.c_str());
        return passed;
    }
    int finish(int status)
    {
        // Both conditions count: a status other than ExitOk reports passed as false even when no
        // added step failed.
        report_.field().add("passed", all_passed_ && status == ExitOk).add_raw("steps", "[" + steps_ + "]");
        return report_.finish(status);
    }
    bool all_passed() const { return all_passed_; }

private:
    Reporter& report_;
    std::string steps_;
    bool all_passed_ = true;
};

// Whether channel two's reply is the frame sent, byte for byte.
bool is_echo(const uint8_t* frame, size_t size, const core::Transfer& answer, const uint8_t* reply)
{
    return answer.complete(size) && std::memcmp(reply, frame, size) == 0;
}

std::string reply_figure(const core::Connection::Reply& answer, int digits)
{
    // The digit count also picks the reply length for the failure text: 4 digits go with the
    // 3-byte version reply, otherwise the 2-byte mode reply is meant.
    return answer.ok() ? hex(static_cast<unsigned>(answer.value), digits)
                       : "no reply: " + shortfall(answer.result, digits == 4 ? 3 : 2);
}

double reply_value(const core::Connection::Reply& answer) { return answer.ok() ? answer.value : std::nan(""); }

}  // namespace

const JsonSchema kSelftestSchema = {"selftest", {"card", "bus_address", "passed", "steps", ""}};

int run_selftest(const CardOptions& options)
{
    Reporter report(&kSelftestSchema, options.json);
    report.field().add("card", options.card);
    StepList steps(report);
    CardSession card;
    std::string error;
    const int opened = card.open(options.card, error);
    const unsigned count = card.count();
    // The || stops at the first failure, so a card that is not found gets no open step. ExitNoCard
    // fails "find" even when the count is above zero, as when no listed card has the name asked
    // for; other failures pass "find" and fail "open".
    if (!steps.add("find", opened != ExitNoCard, std::to_string(count) + (count == 1 ? " card" : " cards"), count) ||
        !steps.add("open", opened == ExitOk, opened == ExitOk ? "card " + card->card().name() : error,
            opened == ExitOk ? card->card().index : std::nan(""))) {
        std::fprintf(stderr, "korvane selftest: %s\n", error.c_str());
        report.field().add("error", error);
        return steps.finish(opened);
    }
    report.field().add("bus_address", card->card().name());

    const core::Connection::Reply version = card->version();
    // From here on the result of add() is not used: a failed step does not end the run, so one run
    // shows the state of both channels.
    steps.add("version", version.ok(), reply_figure(version, 4), reply_value(version));
    const core::Connection::Reply mode = card->mode();
    steps.add("mode", mode.ok(), reply_figure(mode, 2), reply_value(mode));

    // Channel two answers a message with its echo, the length byte first.
    uint8_t message[15];
    // Multiples of the odd 29 differ modulo 256 here, so the 15 bytes are all distinct and a
    // shifted or repeated reply cannot match: the first is 0xA5 ^ 29 = 0xB8, the last 0xA5 ^ 435,
    // cut to 0x16.
    for (size_t i = 0; i < sizeof message; ++i) message[i] = static_cast<uint8_t>(0xA5 ^ ((i + 1) * 29));
    uint8_t frame[sizeof message + 1];
    frame[0] = sizeof message;
    std::memcpy(frame + 1, message, sizeof message);
    uint8_t reply[KORVANE_FRAME_SIZE] = {};
    const core::Transfer sent = card->write_channel2(message, sizeof message);
    core::Transfer answer;
    // Without a whole write there is no reply to wait for; answer then keeps its default state and
    // the step below reports the write.
    if (sent.complete(sizeof frame)) answer = card->read_channel2(reply, sizeof reply);
    const bool answered = sent.complete(sizeof frame) && answer.complete(sizeof frame);
    const bool echoed = is_echo(frame, sizeof frame, answer, reply);
    steps.add("channel2", echoed,
        echoed                         ? std::to_string(sizeof frame) + " bytes echoed"
        : answered                     ? "the echo differs"
        : !sent.complete(sizeof frame) ? "write failed: " + shortfall(sent, sizeof frame)
                                       : "no whole reply: " + shortfall(answer, sizeof frame),
        echoed ? sizeof frame : std::nan(""));

    uint8_t block[KORVANE_BLOCK_SIZE];
    const core::Transfer read = card->read_channel3(block, sizeof block);
    const bool whole = read.complete(sizeof block);
    // After a failed read the range is empty, so the uninitialised block is not looked at; low and
    // high are dereferenced only when whole is true.
    const auto [low, high] = std::minmax_element(block, block + (whole ? sizeof block : 0));
    steps.add("channel3", whole,
        whole ? std::to_string(sizeof block) + " bytes, samples " + std::to_string(*low) + ".." + std::to_string(*high)
              : "read failed: " + shortfall(read, sizeof block),
        whole ? sizeof block : std::nan(""));

    constexpr long kSpeedReads = 100;
    const SpeedResult speed = time_reads(*card, kSpeedReads, KORVANE_BLOCK_SIZE);
    char figure[128];
    std::snprintf(figure, sizeof figure, "%ld reads, %.3f MB/s, %s", kSpeedReads,
        megabytes_per_second(speed.counts.bytes, speed.seconds), speed.counts.text().c_str());
    steps.add("speed", speed.counts.all_whole(), figure, megabytes_per_second(speed.counts.bytes, speed.seconds));
    card.close();
    return steps.finish(steps.all_passed() ? ExitOk : ExitFailed);
}

namespace {

// Opens the card and sends the command's message on channel two: ExitOk, or the failure reported.
// `frame` is what went on the wire, the length byte first: what the card echoes.
int send_message(const MessageOptions& options, Reporter& report, CardSession& card, std::vector<uint8_t>& frame)
{
    std::vector<uint8_t> message;
    std::string error;
    // The message is checked before the card is opened, so a bad argument is refused without
    // touching the card.
    if (!message_of(options, message, error)) return report.fail(ExitUsage, error);
    if (const int status = open_card(card, options.card, report)) return status;
    const core::Transfer sent = card->write_channel2(message.data(), message.size());
    // The length byte goes in front: a message of 3 bytes aa bb cc gives the 4-byte frame 03 aa bb
    // cc. The cast loses nothing, as message_of() lets at most 255 bytes through.
    frame.assign(1, static_cast<uint8_t>(message.size()));
    frame.insert(frame.end(), message.begin(), message.end());
    // frame_bytes is what moved, not what was asked, and is added before the check so that a
    // failed write reports it too.
    report.field().add("message_bytes", message.size()).add("frame_bytes", sent.bytes);
    if (!sent.complete(frame.size()))
        return report.fail(ExitFailed, "the message did not go: " + shortfall(sent, frame.size()));
    return ExitOk;
}

}  // namespace

const JsonSchema kWriteSchema = {"write", {"card", "bus_address", "message_bytes", "frame_bytes", ""}};

int run_write(const MessageOptions& options)
{
    Reporter report(&kWriteSchema, options.json);
    CardSession card;
    std::vector<uint8_t> frame;
    if (const int status = send_message(options, report, card, frame)) return status;
    if (!report.json()) std::printf("wrote a message of %zu bytes to channel two\n", frame.size() - 1);
    return report.finish(ExitOk);
}

const JsonSchema kEchoSchema = {
    "echo", {"card", "bus_address", "message_bytes", "frame_bytes", "reply_bytes", "reply", "echoed", ""}};

int run_echo(const MessageOptions& options)
{
    Reporter report(&kEchoSchema, options.json);
    CardSession card;
    std::vector<uint8_t> frame;
    if (const int status = send_message(options, report, card, frame)) return status;
    uint8_t reply[KORVANE_FRAME_SIZE];
    const core::Transfer answer = card->read_channel2(reply, sizeof reply);
    card.close();
    // A transfer that failed has no bytes to show; a short one goes on and is reported as a reply
    // that differs.
    if (answer.failed()) return report.fail(ExitFailed, "no reply: " + usb_error_text(answer.error));
    const size_t got = static_cast<size_t>(answer.bytes);
    const bool echoed = is_echo(frame.data(), frame.size(), answer, reply);
    // The reply as the card sent it, without its length byte.
    const std::string text = got > 1 ? hex_text(reply + 1, got - 1) : "";
    report.field().add("reply_bytes", got).add("reply", text).add("echoed", echoed);
    if (!report.json()) std::printf("%s\n", text.c_str());
    // The printed text leaves the length byte out, while this message shows both frames with it,
    // so a wrong length byte can be seen.
    if (!echoed)
        return report.fail(ExitFailed, "the reply differs from the message: " + hex_text(reply, got) + " for " +
                                           hex_text(frame.data(), frame.size()));
    return report.finish(ExitOk);
}

}  // namespace korvane::cli
