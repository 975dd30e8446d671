// SPDX-License-Identifier: MIT
// Opens a command's card and puts its failures into words; reads channel two's message from the arguments.
#include "card_session.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host_system.h"
#include "utf8_files.h"

namespace korvane::cli {

namespace core = korvane::core;
using recording::ReadCounts;

// Resolves the card a command names, opens it, and supplies the wording and number forms its
// reports use. CardSession::open() turns the core's open status into an exit status and a
// sentence; open_card() wraps it and puts the result into the report, so a caller just passes the
// status on. Transfer failures go through shortfall(), which uses usb_error_text() for errors;
// that expects negative errno values, negated here for strerror. message_of() reads a channel two
// message from hex words or a file and holds it to the length limit.
std::string usb_error_text(int error) { return "error " + std::to_string(error) + " (" + std::strerror(-error) + ")"; }

// The error wins when the transfer failed; otherwise the count is given, such as "3 of 16 bytes".
std::string shortfall(const core::Transfer& result, size_t asked)
{
    return result.failed() ? usb_error_text(result.error)
                           : std::to_string(result.bytes) + " of " + std::to_string(asked) + " bytes";
}

std::string card_label(const std::string& asked, const core::CardRecord& card)
{
    return asked == card.name() ? "card " + asked : "card " + asked + " (" + card.name() + ")";
}

int CardSession::open(const std::string& name, std::string& error)
{
    core::CardSelector which;
    if (!core::parse_card_selector(name, which)) {  // the option's check lets only card names through
        error = "not a card name: " + name;
        return ExitUsage;
    }
    const core::OpenResult opened = core::Connection::open(which, connection_);
    // Kept before the status is looked at, so count() is set after a failed open too.
    count_ = opened.cards;
    switch (opened.status) {
    case core::OpenStatus::Ok:
        return ExitOk;
    case core::OpenStatus::NoCards: {
        // libusb lists only the nodes this user can read: a card behind a node it cannot
        // read (the plugdev rule's 0660) is attached all the same, and sysfs shows it.
        const std::string access = card_access_problem();
        if (!access.empty()) {
            error = "a Korvane card is attached but cannot be opened: " + access;
            return ExitCannotOpen;
        }
        error = "no Korvane card found";
        return ExitNoCard;
    }
    case core::OpenStatus::NoSuchCard:
    case core::OpenStatus::Ambiguous:
        error = core::open_failure_text(opened, which);
        return ExitNoCard;
    // The card was found but the open did not succeed. An access problem, when there is one, is
    // the reason given; without one the text falls back to a refused configuration or interface.
    default: {
        const std::string access = card_access_problem();
        error = card_label(name, opened.card) + " is attached but cannot be opened: " +
                (access.empty() ? "it refused configuration 1 or interface 0 (is another program using it?)" : access);
        return ExitCannotOpen;
    }
    }
}

int open_card(CardSession& card, const std::string& name, Reporter& report)
{
    std::string error;
    const int status = card.open(name, error);
    // Added before the failure is reported, so the object names the card asked for in either case;
    // bus_address needs an opened card.
    report.field().add("card", name);
    if (status == ExitOk) report.field().add("bus_address", card->card().name());
    return status == ExitOk ? ExitOk : report.fail(status, error);
}

void add_counts(JsonObject& object, const ReadCounts& counts)
{
    object.add("bytes", counts.bytes).add("short_reads", counts.short_reads).add("failed_reads", counts.failed_reads);
}

// No elapsed time gives 0 instead of a division by zero.
double megabytes_per_second(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// `digits` is the least width, padded with zeros: hex(0x32, 4) is "0x0032", and a larger value is
// not cut.
std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

namespace {

// The bytes of hex words ("0f a5", "0FA5", "0x0f:a5"); false with the reason.
bool parse_hex_bytes(const std::vector<std::string>& words, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    for (const std::string& word : words) {
        std::string digits;
        for (size_t i = 0; i < word.size(); ++i) {
            // Tested before the digit check, since the 0 of a prefix is itself a hex digit.
            // "0x0f:a5" leaves "0fa5", so the bytes 0f and a5.
            if (word.compare(i, 2, "0x") == 0 || word.compare(i, 2, "0X") == 0) {
                ++i;
            } else if (std::isxdigit(static_cast<unsigned char>(word[i]))) {
                digits += word[i];
            } else if (word[i] != ':' && word[i] != ' ' && word[i] != ',') {
                error = "not a hex byte: " + word;
                return false;
            }
        }
        // Digits are paired within one word, across its separators, but not from one word to the
        // next: "0:f" is the byte 0f, while "0" and "f" as two words are refused.
        if (digits.size() % 2 != 0) {
            error = "an odd number of hex digits: " + word;
            return false;
        }
        for (size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

}  // namespace

std::string hex_text(const uint8_t* bytes, size_t count)
{
    std::string text;
    char byte[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
        text += byte;
    }
    return text;
}

bool message_of(const MessageOptions& options, std::vector<uint8_t>& message, std::string& error)
{
    if (options.file.empty() && options.hex.empty()) {
        error = "give the message as hex bytes or --file";
        return false;
    }
    // A file takes precedence when hex words are given as well.
    if (!options.file.empty()) {
        // A regular file only: a folder cannot be read, a device such as /dev/zero has no end and a
        // FIFO would wait for a writer. At most one byte more than a message carries is read, so a
        // large file is refused without being read through.
        std::error_code ec;
        const auto status = std::filesystem::status(recording::utf8_files::path_of(options.file), ec);
        if (ec) {
            error = "--file: cannot read " + options.file + ": " + ec.message();
            return false;
        }
        if (status.type() != std::filesystem::file_type::regular) {
            error =
                "--file: " + options.file +
                (status.type() == std::filesystem::file_type::directory ? " is a folder" : " is not a regular file");
            return false;
        }
        std::ifstream file(recording::utf8_files::path_of(options.file), std::ios::binary);
        if (!file) {
            error = "--file: cannot read " + options.file + ": " + std::strerror(errno);
            return false;
        }
        message.resize(KORVANE_MESSAGE_SIZE + 1);
        file.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(message.size()));
        // A file shorter than the buffer sets the eof and fail bits, which is the normal case, so
        // bad() alone is tested and gcount() gives the length: 20 bytes leave a message of 20,
        // while a file of 300 reads 256 and is refused below.
        if (file.bad()) {
            error = "--file: cannot read " + options.file;
            return false;
        }
        message.resize(static_cast<size_t>(file.gcount()));
        if (message.size() > KORVANE_MESSAGE_SIZE) {
            error = "--file: " + options.file + " holds more than " + std::to_string(KORVANE_MESSAGE_SIZE) +
                    " bytes, the most a message carries";
            return false;
        }
    } else if (!parse_hex_bytes(options.hex, message, error)) {
        return false;
    }
    if (message.size() > KORVANE_MESSAGE_SIZE) {
        error = "a message carries at most " + std::to_string(KORVANE_MESSAGE_SIZE) + " bytes, not " +
                std::to_string(message.size());
        return false;
    }
    return true;
}

bool is_card_name(const std::string& text)
{
    // The same parser as open() uses, so a name accepted here is not refused there as no card
    // name.
    core::CardSelector which;
    return core::parse_card_selector(text, which);
}

}  // namespace korvane::cli
