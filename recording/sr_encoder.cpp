// SPDX-License-Identifier: MIT
// sigrok session, srzip version 2, as libsigrok 0.5 writes and reads it: a zip archive holding
//   version            "2"
//   analog-1-1-N       the samples of analog channel 1 as float32 little-endian, N = 1, 2, ... in order,
//                      each 4 MiB (1048576 samples) but the last, as libsigrok's output chunks them
//   metadata           an INI file: [device 1] samplerate, total analog=1, analog1=<channel name>
// The values are the card's 8-bit codes (0.0 to 255.0); sigrok labels analog session data volts, as
// its session format has no field for a unit. libarchive streams each entry to the file as it is
// written (zip data descriptors), so hours of samples never sit in memory; the metadata, which holds
// the measured rate, is the last entry, and the central directory is written by finish.
//
// A full disk must not leave a zip without its end: before a block goes in, the room for it and for
// everything finish writes is reserved on the file system, and a block that does not fit is refused.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "encoders.h"
#include "sample_rate.h"

namespace korvane_recording {

namespace {

// The floats go into the file as the processor holds them.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sigrok sessions hold little-endian floats");

constexpr uint64_t kChunkSamples = 4 * 1024 * 1024 / sizeof(float);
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
// Room is reserved ahead in steps, so that the file system is asked a few times a second at most.
constexpr uint64_t kReserveStep = 4 * 1024 * 1024;

class sr_encoder final : public encoder {
public:
    explicit sr_encoder(sink& sink) : sink_(sink) {}
    ~sr_encoder() override
    {
        if (zip_) archive_write_free(zip_);
    }

    bool begin(const recording_info& info, std::string& error) override
    {
        info_ = info;
        zip_ = archive_write_new();
        // Deflate at level 1 shrinks the floats of 8-bit codes about four times at a small cost in CPU
        // time, so a session is about as large as the raw bytes.
        if (!zip_ || archive_write_set_format_zip(zip_) != ARCHIVE_OK ||
            archive_write_set_options(zip_, "zip:compression=deflate,zip:compression-level=1") != ARCHIVE_OK ||
            archive_write_set_bytes_per_block(zip_, kArchiveBlock) != ARCHIVE_OK ||
            archive_write_set_bytes_in_last_block(zip_, 1) != ARCHIVE_OK ||
            archive_write_open(zip_, this, nullptr, &sr_encoder::write_out, nullptr) != ARCHIVE_OK) {
            error = archive_failure("cannot start the session file");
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
        const uint64_t floats_ahead = (got + 1) * sizeof(float);
        const uint64_t need = sink_.written() + kUnflushedBound + floats_ahead + floats_ahead / 64 + end_bound();
        if (!sink_.reserve(need + kReserveStep) && !sink_.reserve(need)) {
            error_ = std::strerror(ENOSPC);
            return false;
        }
        for (size_t done = 0; done < got;) {
            if (chunk_samples_ == kChunkSamples && !end_chunk()) return false;
            if (chunk_samples_ == 0 && !start_chunk()) return false;
            size_t count = got - done;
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
        return true;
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
        sink& sink = static_cast<sr_encoder*>(self)->sink_;
        if (sink.write(data, size) == size) return static_cast<la_ssize_t>(size);
        archive_set_error(zip, sink.error(), "%s", write_error(sink).c_str());
        return -1;
    }

    uint64_t end_bound() const { return kEndBound + (entries_ + 2) * kDirectoryRecordBound; }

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

    sink& sink_;
    recording_info info_;
    archive* zip_ = nullptr;
    bool broken_ = false;
    uint64_t entries_ = 0;
    unsigned chunk_ = 0;
    uint64_t chunk_samples_ = 0;
    float floats_[kFloatsAtOnce];
};

}  // namespace

std::unique_ptr<encoder> make_sr_encoder(sink& sink) { return std::make_unique<sr_encoder>(sink); }

}  // namespace korvane_recording
