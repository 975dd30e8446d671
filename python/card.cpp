// SPDX-License-Identifier: MIT
// Card's exchanges with the card, and open(): which card a Python value names.
#include "card.h"

#include <cstring>
#include <string>

#include "conversions.h"

namespace korvane::python {

using korvane::core::OpenStatus;

// Safe to call while other threads use the card: locked() tests the flag under the same mutex that
// is taken here, so once this call holds the mutex no exchange can start on the link being closed.
void Card::close()
{
    // Set before waiting for the mutex: a thread reading many blocks retakes the mutex for each
    // one, and without the flag it could go on reading while close() waits.
    closing_.store(true, std::memory_order_release);
    // The wait below can last as long as the transfer in flight; holding the GIL through it would
    // stop every other Python thread.
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    link_.close();
}

void Card::set_mode(uint16_t value, uint16_t index, const py::object& timeout)
{
    // Converted before locked(), because the exchange runs without the GIL and must not touch
    // Python objects. The other exchanges that take a timeout keep the same order.
    const int ms = timeout_of(timeout);
    Transfer result;
    locked([&](Connection& link) { result = link.set_mode(value, index, ms); });
    if (result.failed()) raise_transfer_error("set-mode request", record(), result.error, 0, ms);
}

void Card::write(py::bytes message, const py::object& timeout)
{
    const int ms = timeout_of(timeout);
    // A plain copy, which the exchange can read with the GIL released.
    std::string bytes = message;
    if (bytes.size() > KORVANE_MESSAGE_SIZE)
        throw py::value_error("a channel-two message holds at most " + std::to_string(KORVANE_MESSAGE_SIZE) +
                              " bytes, not " + std::to_string(bytes.size()));
    Transfer result;
    locked([&](Connection& link) {
        result = link.write_channel2(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ms);
    });
    if (result.failed()) raise_transfer_error("channel-two write", record(), result.error, KORVANE_ENDPOINT_WRITE, ms);
    // One byte more than the message must have moved: for a 5-byte message the transfer is
    // complete at 6.
    if (!result.complete(bytes.size() + 1))
        raise(errors.short_read, "channel-two write on card " + record().name() + " moved " +
                                     std::to_string(result.bytes) + " of " + std::to_string(bytes.size() + 1) +
                                     " bytes");
}

py::bytes Card::read_channel2(const py::object& timeout)
{
    const int ms = timeout_of(timeout);
    uint8_t frame[KORVANE_FRAME_SIZE];
    Transfer result;
    locked([&](Connection& link) {
        result =
            link.bulk_in_outcome(link.read_channel2(frame, sizeof frame, ms), sizeof frame, KORVANE_ENDPOINT_REPLY);
    });
    if (result.failed()) raise_transfer_error("channel-two read", record(), result.error, KORVANE_ENDPOINT_REPLY, ms);
    // The first byte of the frame is the length and the rest is the message. With 6 bytes in and
    // frame[0] = 5, length and arrived are both 5 and the message is returned; with frame[0] = 8
    // only 5 of 8 came, and those 5 go into the exception's .data.
    const size_t length = frame[0], arrived = static_cast<size_t>(result.bytes) - 1;
    if (length > arrived)
        raise_with(errors.short_read,
            "channel-two reply on card " + record().name() + ": its length byte says " + std::to_string(length) +
                " bytes, " + std::to_string(arrived) + " arrived",
            {{"data", py::bytes(reinterpret_cast<const char*>(frame + 1), arrived)}, {"errno", py::none()},
                {"endpoint", py::int_(KORVANE_ENDPOINT_REPLY)}});
    // Cut at the length byte, so bytes that arrived beyond it are dropped: frame[0] = 3 with 5
    // message bytes in returns 3.
    return py::bytes(reinterpret_cast<const char*>(frame + 1), length);
}

py::array_t<uint8_t> Card::read(py::ssize_t n_blocks, py::ssize_t block_size, const py::object& timeout)
{
    // Checked before the array is made, so a zero or negative size never reaches the allocation.
    check_sizes(n_blocks, block_size);
    const int ms = timeout_of(timeout);
    py::array_t<uint8_t> blocks({n_blocks, block_size});
    read_blocks(blocks, blocks.mutable_data(), n_blocks, block_size, ms);
    return blocks;
}

void Card::read_into(const py::object& buffer, py::ssize_t block_size, const py::object& timeout)
{
    const int ms = timeout_of(timeout);
    if (py::isinstance<py::array>(buffer)) {
        auto array = py::reinterpret_borrow<py::array>(buffer);
        // The item size alone is not enough, as bool and one-character string arrays also have
        // 1-byte items; the kind lets only integers through. int8 passes as well and is filled as
        // raw bytes.
        const char kind = array.dtype().kind();
        if (array.itemsize() != 1 || (kind != 'u' && kind != 'i') || !array.writeable() ||
            !(array.flags() & py::array::c_style))
            throw py::type_error("read_into takes a writable C-contiguous array of uint8 (or a bytearray)");
        fill(buffer, static_cast<uint8_t*>(array.mutable_data()), array.nbytes(), block_size, ms);
        return;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        throw py::type_error("read_into takes a writable contiguous buffer of bytes (numpy uint8, bytearray)");
    }
    // Releases the view on every way out, including the throws below and those from fill(). Until
    // then the export keeps the memory in place: a bytearray cannot be resized while a view of it
    // is held.
    struct Released {
        Py_buffer* view;
        ~Released() { PyBuffer_Release(view); }
    } release{&view};
    // In the buffer protocol a null format means unsigned bytes.
    const char* format = view.format ? view.format : "B";
    if (view.itemsize != 1 ||
        !(std::strcmp(format, "B") == 0 || std::strcmp(format, "b") == 0 || std::strcmp(format, "c") == 0))
        throw py::type_error(std::string("read_into takes a buffer of bytes, not of items \"") + format + "\"");
    fill(buffer, static_cast<uint8_t*>(view.buf), view.len, block_size, ms);
}

// A short transfer is a normal result here, unlike in read() and read_into(), which raise
// ShortRead for it.
py::array_t<uint8_t> Card::read_block(py::ssize_t block_size, const py::object& timeout)
{
    check_sizes(1, block_size);
    const int ms = timeout_of(timeout);
    py::array_t<uint8_t> block(block_size);
    Transfer result;
    locked([&](Connection& link) {
        result = link.read_channel3(block.mutable_data(), static_cast<uint32_t>(block_size), ms);
        result = link.bulk_in_outcome(result, static_cast<size_t>(block_size), KORVANE_ENDPOINT_DATA);
    });
    if (result.failed()) raise_transfer_error("channel-three read", record(), result.error, KORVANE_ENDPOINT_DATA, ms);
    // With block_size 4096 and 512 bytes arrived, the array shrinks to 512 items, so its
    // uninitialised tail is never returned.
    if (result.bytes != block_size) block.resize({static_cast<py::ssize_t>(result.bytes)});
    // Looked at after the transfer, so that an interrupt still hands over the bytes just read, as
    // a single row.
    if (PyErr_CheckSignals() != 0) raise_interrupted([&] { return block_rows(block, 1, result.bytes); });
    return block;
}

void Card::clear_halt(const py::object& endpoint)
{
    if (!is_index(endpoint)) throw py::type_error("an endpoint is an int: 0x02, 0x82 or 0x83");
    const long long ep = endpoint.cast<long long>();
    // Compared at full width, before the cast to uint8_t: 0x102 would otherwise turn into 0x02 and
    // pass.
    if (ep != KORVANE_ENDPOINT_WRITE && ep != KORVANE_ENDPOINT_REPLY && ep != KORVANE_ENDPOINT_DATA)
        throw py::value_error("the card's bulk endpoints are 0x02, 0x82 and 0x83, not " + std::to_string(ep));
    Transfer result;
    locked([&](Connection& link) { result = link.clear_halt(static_cast<uint8_t>(ep)); });
    if (result.failed()) raise_transfer_error("clearing the halt", record(), result.error, static_cast<int>(ep));
}

void Card::reset()
{
    Transfer result;
    locked([&](Connection& link) { result = link.reset(); });
    if (result.failed()) raise_transfer_error("reset", record(), result.error, 0);
}

void Card::fill(const py::object& buffer, uint8_t* data, py::ssize_t length, py::ssize_t block_size, int timeout_ms)
{
    // The test for block_size < 1 must come first, as it keeps the modulo from dividing by zero.
    // 8192 bytes in 4096-byte blocks give 2 blocks; 8193 bytes, or an empty buffer, are refused
    // before the card is read.
    if (block_size < 1 || length == 0 || length % block_size != 0)
        throw py::value_error("the buffer's " + std::to_string(length) + " bytes are no whole number of " +
                              std::to_string(block_size) + "-byte blocks");
    check_sizes(length / block_size, block_size);
    read_blocks(buffer, data, length / block_size, block_size, timeout_ms);
}

// Returns only when every block came whole. The first incomplete block ends the loop, and its
// result decides which exception follows.
void Card::read_blocks(
    const py::object& owner, uint8_t* data, py::ssize_t n_blocks, py::ssize_t block_size, int timeout_ms)
{
    const auto size = static_cast<uint32_t>(block_size);
    py::ssize_t done = 0;
    Transfer result;
    while (done < n_blocks) {
        locked([&](Connection& link) { result = link.read_channel3(data + done * block_size, size, timeout_ms); });
        if (!result.complete(size)) break;
        ++done;
        // Runs with the GIL, which locked() has taken back. `done` already counts the block just
        // read, so the exception includes it.
        if (PyErr_CheckSignals() != 0) raise_interrupted([&] { return block_rows(owner, done, block_size); });
    }
    if (done == n_blocks) return;
    // An empty transfer without an error may still turn into a failure here, so this has to
    // precede the test below.
    if (result.bytes == 0 && !result.failed())
        locked([&](Connection& link) { result = link.bulk_in_outcome(result, size, KORVANE_ENDPOINT_DATA); });
    // With whole blocks already read, a failure goes on to raise_short_read() instead, so the data
    // is not lost.
    if (result.failed() && done == 0)
        raise_transfer_error("channel-three read", record(), result.error, KORVANE_ENDPOINT_DATA, timeout_ms);
    raise_short_read(owner, data, n_blocks, block_size, done, result, timeout_ms);
}

// `first` is the index of the block that came short and `result` its transfer; blocks before it
// are whole. If block 1 of 4 brings 512 of 4096 bytes and the others come whole, counts is 4096,
// 512, 4096, 4096 and the message says 3 of 4.
[[noreturn]] void Card::raise_short_read(const py::object& owner, uint8_t* data, py::ssize_t n_blocks,
    py::ssize_t block_size, py::ssize_t first, Transfer result, int timeout_ms)
{
    const auto size = static_cast<uint32_t>(block_size);
    py::array_t<int64_t> counts(n_blocks);
    int64_t* count = counts.mutable_data();
    for (py::ssize_t k = 0; k < first; ++k) count[k] = block_size;
    int error = 0;
    for (py::ssize_t k = first; k < n_blocks; ++k) {
        // The block at `first` has been read already; reading it again would overwrite its bytes
        // with later data.
        if (k > first) {
            if (error != 0) {
                result = Transfer{};  // not read: nothing arrived
            } else {
                if (PyErr_CheckSignals() != 0) raise_interrupted([&] { return block_rows(owner, k, block_size); });
                locked([&](Connection& link) {
                    result = link.read_channel3(data + k * block_size, size, timeout_ms);
                    result = link.bulk_in_outcome(result, size, KORVANE_ENDPOINT_DATA);
                });
            }
        }
        count[k] = result.bytes;
        // Clears what did not arrive: 3584 bytes after 512 of 4096, nothing for a whole block, the
        // full block when it was not read.
        std::memset(data + k * block_size + result.bytes, 0, static_cast<size_t>(block_size - result.bytes));
        if (result.failed()) error = result.error;
    }
    py::ssize_t whole = 0;
    for (py::ssize_t k = 0; k < n_blocks; ++k) whole += count[k] == block_size;
    raise_with(errors.short_read,
        "channel-three read on card " + record().name() + ": " + std::to_string(whole) + " of " +
            std::to_string(n_blocks) + " blocks complete" +
            (error != 0 ? ", then " + errno_text(error) : std::string()),
        {{"blocks", block_rows(owner, n_blocks, block_size)}, {"counts", counts},
            {"errno", error == 0 ? py::object(py::none()) : py::object(py::int_(-error))},
            {"endpoint", py::int_(KORVANE_ENDPOINT_DATA)}});
}

// Looks at the flag without the mutex, so the card can be closed right after it returns; locked()
// therefore tests again for each exchange.
void Card::require_open() const
{
    if (closed()) raise(errors.error, "the card is closed");
}

void Card::check_sizes(py::ssize_t n_blocks, py::ssize_t block_size)
{
    if (n_blocks < 1) throw py::value_error("n_blocks must be at least 1");
    // The upper limit also keeps the callers' casts of block_size to uint32_t exact.
    if (block_size < 1 || block_size > (1 << 24)) throw py::value_error("block_size must be from 1 to 16777216 bytes");
}

// `ask` is the Connection member to call, which lets version() and mode() share the locking and
// error handling. These requests use the fixed KORVANE_TIMEOUT_MS.
int Card::reply_value(Connection::Reply (Connection::*ask)(int), const char* what)
{
    Connection::Reply reply;
    locked([&](Connection& link) { reply = (link.*ask)(KORVANE_TIMEOUT_MS); });
    if (reply.result.failed()) raise_transfer_error(what, record(), reply.result.error, 0);
    // The transfer itself succeeded but brought too few bytes for a value, so there is no errno to
    // report.
    if (!reply.ok())
        raise_with(errors.short_read,
            std::string(what) + " on card " + record().name() + ": " + std::to_string(reply.result.bytes) +
                " reply bytes arrived, too few",
            {{"errno", py::none()}, {"endpoint", py::int_(0)}});
    return reply.value;
}

namespace {

// What open() takes: None for the first card, an index, or a name ("BUS.ADDRESS" or a serial).
korvane::core::CardSelector selector_of(const py::object& card)
{
    korvane::core::CardSelector selector;
    if (card.is_none()) return selector;
    if (is_index(card)) {
        const long long index = card.cast<long long>();
        if (index < 0) throw py::value_error("a card index is 0 or more, not " + std::to_string(index));
        // Clamped, not wrapped: 4294967296 cast to 32 bits would be 0 and open the first card.
        selector.index = index > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<unsigned>(index);
        return selector;
    }
    if (!PyUnicode_Check(card.ptr()))
        throw py::type_error(
            std::string("a card is None, an index (int) or a name (str: \"001.004\", \"KV000001\"), not ") +
            Py_TYPE(card.ptr())->tp_name);
    const std::string name = card.cast<std::string>();
    if (!korvane::core::parse_card_selector(name, selector))
        throw py::value_error("a card is an index (0, 1, ...), its place BUS.ADDRESS (\"001.004\") or its serial "
                              "(\"KV000001\", printable ASCII without blanks), not \"" +
                              name + "\"");
    return selector;
}

}  // namespace

std::unique_ptr<Card> open_card(const py::object& card)
{
    // Read from the Python object while the GIL is still held; the opening below works on the
    // plain selector.
    const korvane::core::CardSelector selector = selector_of(card);
    Connection link;
    korvane::core::OpenResult result;
    {
        py::gil_scoped_release unlocked;
        result = Connection::open(selector, link);
    }
    // Outside the block above, because raising a Python exception needs the GIL back.
    if (result.status != OpenStatus::Ok) raise_open_error(result, selector);
    return std::make_unique<Card>(std::move(link));
}

}  // namespace korvane::python
