// SPDX-License-Identifier: MIT
// An encoder on a thread of its own. A read waits on the card; encoding and writing the block before
// it can happen in that time instead of after it, so a format's CPU time (a session's deflate) and a
// slow disk do not hold up the next read. The blocks wait in a queue of a bounded size, their buffers
// reused, so no read allocates once the queue has filled the first time.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "encoder.h"

namespace korvane::recording {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

class BackgroundEncoder final : public Encoder {
public:
    BackgroundEncoder(std::unique_ptr<Encoder> inner, size_t queue_bytes)
        : inner_(std::move(inner)), limit_(queue_bytes)
    {}
    ~BackgroundEncoder() override { stop(); }

    bool begin(const RecordingInfo& info, std::string& error) override
    {
        if (!inner_->begin(info, error)) return false;
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            throw std::bad_alloc();  // no room for the thread's stack: out of memory, as the tool reports it
        }
        return true;
    }

    bool write(const uint8_t* data, size_t got, size_t asked) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A block larger than the whole queue still goes in, alone. A wait here means the file is
        // slower than the card: the read after this block starts late.
        const auto room = [&] { return refused_ || queued_bytes_ + got <= limit_ || queue_.empty(); };
        if (!room()) {
            ++fell_behind_;
            changed_.wait(lock, room);
        }
        if (refused_) {
            error_ = refusal_;
            return false;
        }
        std::vector<uint8_t> buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        try {
            buffer.assign(data, data + got);
            queue_.push_back({std::move(buffer), asked});
        } catch (const std::bad_alloc&) {
            error_ = kOutOfMemory;  // the blocks queued before still go into the file
            return false;
        }
        queued_bytes_ += got;
        samples_ += got;  // accepted; exact once finish has written the queue
        changed_.notify_all();
        return true;
    }

    bool finish(double sample_rate, std::string& error) override
    {
        stop();
        samples_ = inner_->samples();
        if (refused_) error_ = refusal_;
        return inner_->finish(sample_rate, error);
    }

private:
    struct Block {
        std::vector<uint8_t> data;
        size_t asked;
    };

    // Writes the queue into the inner encoder until finish, and what is left in it then. After a
    // refusal the blocks are dropped, as the inner encoder would refuse them too.
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Block next = std::move(queue_.front());
            queue_.pop_front();
            if (!refused_) {
                lock.unlock();
                // Out of memory in a format's buffers is a refusal like a full disk's: the file keeps
                // what was written, and finish still ends it (an exception here would abort the tool).
                bool taken = false, out_of_memory = false;
                try {
                    taken = inner_->write(next.data.data(), next.data.size(), next.asked);
                } catch (const std::bad_alloc&) {
                    out_of_memory = true;
                }
                lock.lock();
                if (!taken) {
                    refused_ = true;
                    refusal_ = out_of_memory ? kOutOfMemory : inner_->error();
                }
            }
            queued_bytes_ -= next.data.size();
            spare_.push_back(std::move(next.data));
            changed_.notify_all();
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    std::unique_ptr<Encoder> inner_;
    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t queued_bytes_ = 0;
    bool ending_ = false;
    bool refused_ = false;
    std::string refusal_;
    std::thread worker_;  // last: it starts after everything it uses
};

}  // namespace

std::unique_ptr<Encoder> in_background(std::unique_ptr<Encoder> inner, size_t queue_bytes)
{
    return std::make_unique<BackgroundEncoder>(std::move(inner), queue_bytes);
}

}  // namespace korvane::recording
