// SPDX-License-Identifier: MIT
// A block of a usbfs client's memory, as the device's ioctl handlers read and write it.
#pragma once

#include <umockdev.h>

#include <cstddef>
#include <cstdint>

namespace korvane::usbfs_host {

// A block of client memory copied into the host; changes are written back
// when the ioctl completes.
class ClientMemory {
public:
    ClientMemory(UMockdevIoctlData* parent, size_t offset, size_t length)
    {
        GError* error = nullptr;
        data_ = umockdev_ioctl_data_resolve(parent, offset, length, &error);
        if (error) {
            g_error_free(error);
            data_ = nullptr;
        }
    }
    ~ClientMemory()
    {
        if (data_) g_object_unref(data_);
    }
    ClientMemory(const ClientMemory&) = delete;
    ClientMemory& operator=(const ClientMemory&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    UMockdevIoctlData* get() const { return data_; }
    uint8_t* bytes() const { return data_->data; }
    template <typename T>
    T* as() const
    {
        return reinterpret_cast<T*>(data_->data);
    }

private:
    UMockdevIoctlData* data_;
};

}  // namespace korvane::usbfs_host
