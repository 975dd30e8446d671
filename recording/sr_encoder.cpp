// SPDX-License-Identifier: MIT
// sigrok session, srzip version 2, as libsigrok 0.5 writes and reads it: a zip archive holding
//   version            "2"
//   analog-1-1-N       the samples of analog channel 1 as float32 little-endian, N = 1, 2, ... in order,
//                      each 64 MiB (16777216 samples) but the last
//   metadata           an INI file: [device 1] samplerate, total analog=1, analog1=<channel name>
// The values are the card's 8-bit codes (0.0 to 255.0); sigrok labels analog session data volts, as
// its session format has no field for a unit. libarchive streams each entry to the file as it is
// written (zip data descriptors), so hours of samples never sit in memory; the metadata, which holds
// the measured rate, is the last entry, and the central directory is written by finish.
//
// A full disk must not leave a zip without its end: before a block goes in, the room for it and for
// everything finish writes is reserved on the file system. A block that does not fit whole goes in as
// far as it fits, so that a nearly full disk keeps as many samples as it can hold, and the room
// reserved beyond the file's end is given back when the session ends.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "encoders.h"
#include "sample_rate.h"

namespace korvane::recording {

namespace {

// The floats go into the file as the processor holds them.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sigrok sessions hold little-endian floats");

// Chunks of 64 MiB: libsigrok reads chunks of any size, and fewer entries are fewer headers and
// fewer restarts of deflate, which keeps a session as small as sigrok-cli's own (whose chunks are
// the 4 MiB packets of its input).
constexpr uint64_t kChunkSamples = 64 * 1024 * 1024 / sizeof(float);
constexpr size_t kFloatsAtOnce = 4096;
constexpr int kArchiveBlock = 64 * 1024;
// Output libarchive and zlib may still hold for samples already given to them: libarchive's block,
// the zip writer's deflate buffer and zlib's pending block, with a margin.
constexpr uint64_t kUnflushedBound = 256 * 1024;
// The end finish writes, beyond the entries' central directory records: a data descriptor, the
// metadata entry (headers and at most 4 KiB of text) and the end records of zip and zip64.
constexpr uint64_t kEndBound = 24 + 4096 + 256 + 22 + 56 + 20;
// One central directory record: fixed part, name and libarchive's extra fields, zip64's included.
constexpr uint64_t kDirectoryRecordBound = 46 + 32 + 96;
// One entry's local header and data descriptor, zip64's fields included.
constexpr uint64_t kEntryBound = 30 + 32 + 96 + 24;
// Room is reserved ahead in steps, so that the file system is asked a few times a second at most.
constexpr uint64_t kReserveStep = 4 * 1024 * 1024;

// The most `floats` bytes can take in a deflate stream: stored blocks and their headers.
constexpr uint64_t stored_bound(uint64_t bytes) { return bytes + bytes / 64 + 64; }

class SrEncoder final : public Encoder {
public:
    explicit SrEncoder(Sink& sink) : sink_(sink) {}
    ~SrEncoder() override
    {
        if (zip_) archive_write_free(zip_);
    }

    bool begin(const RecordingInfo& info, std::string& error) override
    {
        info_ = info;
        zip_ = archive_write_new();
        // Deflate at zlib's default level 6: for the floats of a real signal's 8-bit codes about 1.07
        // times the size of sigrok-cli's (libzip's level 9) and as quick to load, at a ninth of level
        // 9's CPU time, which could not keep up with the card (about 1.8 s a MB of samples).
        if (!zip_ || archive_write_set_format_zip(zip_) != ARCHIVE_OK ||
            archive_write_set_options(zip_, "zip:compression=deflate,zip:compression-level=6") != ARCHIVE_OK ||
            archive_write_set_bytes_per_block(zip_, kArchiveBlock) != ARCHIVE_OK ||
            archive_write_set_bytes_in_last_block(zip_, 1) != ARCHIVE_OK ||
            archive_write_open(zip_, this, nullptr, &SrEncoder::write_out, nullptr) != ARCHIVE_OK) {
            error = archive_failure("cannot start the session file");
            return false;
        }
        // Room for the version entry and the end, or nothing of the session is written.
        stored_ = stored_bound(1) + kEntryBound;
        if (!sink_.reserve(end_after(0))) {
            error = std::strerror(ENOSPC);
            return false;
        }
        if (!add_entry("version", "2", 1)) {
            error = error_;
            return false;
        }
        return true;
    }

    bool write(const uint8_t* data, size_t got, size_t) override
    {
        if (broken_) return false;
        size_t fits = got;
        if (!sink_.reserve(end_after(got) + kReserveStep) && !sink_.reserve(end_after(got))) {
            // The most samples of this block the room left takes.
            size_t low = 0, high = got;
            while (low < high) {
                const size_t middle = low + (high - low + 1) / 2;
                if (sink_.reserve(end_after(middle)))
                    low = middle;
                else
                    high = middle - 1;
            }
            fits = low;
        }
        for (size_t done = 0; done < fits;) {
            if (chunk_samples_ == kChunkSamples && !end_chunk()) return false;
            if (chunk_samples_ == 0 && !start_chunk()) return false;
            size_t count = fits - done;
            if (count > kFloatsAtOnce) count = kFloatsAtOnce;
            if (count > kChunkSamples - chunk_samples_) count = static_cast<size_t>(kChunkSamples - chunk_samples_);
            for (size_t i = 0; i < count; ++i) floats_[i] = data[done + i];
            if (archive_write_data(zip_, floats_, count * sizeof(float)) !=
                static_cast<la_ssize_t>(count * sizeof(float)))
                return fail("cannot write the samples");
            chunk_samples_ += count;
            samples_ += count;
            done += count;
        }
        stored_ += stored_bound(fits * sizeof(float)) + (fits ? kEntryBound : 0);
        if (fits == got) return true;
        error_ = std::strerror(ENOSPC);
        return false;
    }

    bool finish(double sample_rate, std::string& error) override
    {
        const bool ended = !broken_ && (chunk_samples_ == 0 || end_chunk()) && add_metadata(sample_rate) &&
                           archive_write_close(zip_) == ARCHIVE_OK;
        sink_.release_reserve();
        if (ended) return true;
        error = error_.empty() ? archive_failure("cannot end the session file") : error_;
        return false;
    }

private:
    static la_ssize_t write_out(struct archive* zip, void* self, const void* data, size_t size)
    {
        Sink& sink = static_cast<SrEncoder*>(self)->sink_;
        if (sink.write(data, size) == size) return static_cast<la_ssize_t>(size);
        archive_set_error(zip, sink.error(), "%s", write_error(sink).c_str());
        return -1;
    }

    uint64_t end_bound() const { return kEndBound + (entries_ + 2) * kDirectoryRecordBound; }

    // The largest the file can be once `count` more samples are in and the session has ended. Two
    // bounds hold, the smaller is taken: what the file holds, what libarchive and zlib may still hold,
    // the new samples stored; or every sample so far stored (which is what a short session needs, on a
    // nearly full disk).
    uint64_t end_after(size_t count) const
    {
        const uint64_t added = stored_bound(count * sizeof(float)) + kEntryBound * (2 + count / kChunkSamples);
        const uint64_t by_file = sink_.written() + kUnflushedBound + added;
        const uint64_t by_samples = stored_ + added;
        return (by_file < by_samples ? by_file : by_samples) + end_bound();
    }

    std::string archive_failure(const char* what) const
    {
        const char* why = zip_ ? archive_error_string(zip_) : nullptr;
        return std::string(what) + (why ? std::string(": ") + why : std::string());
    }

    bool fail(const char* what)
    {
        broken_ = true;
        error_ = archive_failure(what);
        return false;
    }

    // An entry's header; `size` -1 when not known until the entry ends.
    bool open_entry(const std::string& name, int64_t size)
    {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_mtime(entry, info_.started, 0);
        if (size >= 0) archive_entry_set_size(entry, size);
        const bool opened = archive_write_header(zip_, entry) == ARCHIVE_OK;
        archive_entry_free(entry);
        ++entries_;
        return opened || fail("cannot add an entry to the session file");
    }

    bool add_entry(const std::string& name, const char* text, size_t size)
    {
        return open_entry(name, static_cast<int64_t>(size)) &&
               (archive_write_data(zip_, text, size) == static_cast<la_ssize_t>(size) ||
                   fail("cannot write the session file")) &&
               (archive_write_finish_entry(zip_) == ARCHIVE_OK || fail("cannot write the session file"));
    }

    bool start_chunk()
    {
        ++chunk_;
        return open_entry("analog-1-1-" + std::to_string(chunk_), -1);
    }

    bool end_chunk()
    {
        chunk_samples_ = 0;
        return archive_write_finish_entry(zip_) == ARCHIVE_OK || fail("cannot write the samples");
    }

    bool add_metadata(double sample_rate)
    {
        // libsigrok reads the keys in order: "total analog" creates the channel "analog1" names.
        const std::string text =
            "[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate=" + std::to_string(whole_hertz(sample_rate)) +
            " Hz\ntotal analog=1\nanalog1=" + info_.channel_name + "\n\n[korvane]\ntool=" + info_.tool +
            "\ncard=" + info_.card + "\nstarted=" + iso_8601(info_.started) +
            "\nsamplerate source=" + (info_.sample_rate > 0 ? "given" : "measured") + "\nvalues=8-bit codes 0..255\n";
        return add_entry("metadata", text.data(), text.size());
    }

    Sink& sink_;
    RecordingInfo info_;
    archive* zip_ = nullptr;
    bool broken_ = false;
    uint64_t entries_ = 0;
    uint64_t stored_ = 0;  // the most the entries so far can take in the file
    unsigned chunk_ = 0;
    uint64_t chunk_samples_ = 0;
    float floats_[kFloatsAtOnce];
};

}  // namespace

std::unique_ptr<Encoder> make_sr_encoder(Sink& sink) { return std::make_unique<SrEncoder>(sink); }

}  // namespace korvane::recording
