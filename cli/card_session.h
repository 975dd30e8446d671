// SPDX-License-Identifier: MIT
// What the commands on a card share: the one connection they open, the names of a card and of a
// transfer's failure in a message, the reads' counts and rate, the hex forms, and channel two's
// message from the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition.h"
#include "commands.h"
#include "korvane_core.h"
#include "report.h"

namespace korvane::cli {

// Whether `text` names a card as --card takes it: an index below ten, or BUS.ADDRESS.
bool is_card_name(const std::string& text);

// What libusb reported, for a message: "error -110 (Connection timed out)".
std::string usb_error_text(int error);

// What a transfer that fell short of `asked` bytes did: libusb's error, or the bytes that moved.
std::string shortfall(const korvane::core::Transfer& result, size_t asked);

// "card 001.004", or "card 1 (001.004)" when it was asked for by index.
std::string card_label(const std::string& asked, const korvane::core::CardRecord& card);

// The one connection, closed when the command ends whatever happened on it.
class CardSession {
public:
    // Finds the cards and opens the one `name` gives (an index, BUS.ADDRESS or a serial, resolved
    // by the core as Python's open() resolves it): ExitOk, or ExitNoCard / ExitCannotOpen with
    // `error`.
    int open(const std::string& name, std::string& error);
    unsigned count() const { return count_; }
    korvane::core::Connection& operator*() { return connection_; }
    korvane::core::Connection* operator->() { return &connection_; }
    void close() { connection_.close(); }

private:
    unsigned count_ = 0;
    korvane::core::Connection connection_;
};

// Opens the card for a command; ExitOk or the failure already reported.
int open_card(CardSession& card, const std::string& name, Reporter& report);

void add_counts(JsonObject& object, const recording::ReadCounts& counts);

double megabytes_per_second(uint64_t bytes, double seconds);

std::string hex(unsigned value, int digits);

std::string hex_text(const uint8_t* bytes, size_t count);

// The message of a write or echo: its hex words or its file, at most 255 bytes.
bool message_of(const MessageOptions& options, std::vector<uint8_t>& message, std::string& error);

}  // namespace korvane::cli
