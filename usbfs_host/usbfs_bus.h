// SPDX-License-Identifier: MIT
// The testbed's bus 001: cards and other devices with their sysfs entries,
// device nodes and ioctl handlers, and the control requests that change it.
#pragma once

#include <umockdev.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "card_model.h"
#include "bulk_bus.h"
#include "usb_identity.h"
#include "usbfs_device.h"

namespace korvane::usbfs_host {

struct BusOptions {
    int cards = 1;
    int other_devices = 0;
    simulated_card::SignalKind signal = simulated_card::SignalKind::Sine;
    bool pacing = false;
};

class UsbfsBus {
public:
    // Creates the testbed (which sets UMOCKDEV_DIR in this process) and
    // plugs every device in.
    explicit UsbfsBus(const BusOptions& options);
    ~UsbfsBus();
    UsbfsBus(const UsbfsBus&) = delete;
    UsbfsBus& operator=(const UsbfsBus&) = delete;

    const std::string& root_dir() const { return root_dir_; }

    // Runs one control request (see usbfs_host.h) and returns the reply.
    std::string execute(const std::string& request);

private:
    struct Slot {
        bool card;
        int port;                             // 1-<port> in sysfs
        std::shared_ptr<UsbfsDevice> device;  // null while unplugged
        std::string syspath;
        std::string devnode;
    };

    struct Added {
        std::shared_ptr<UsbfsDevice> device;
        std::string syspath;
        std::string devnode;
    };

    // These leave the bus as they found it when they throw.
    Added add_device(const simulated_card::UsbDescriptorSet& descriptors, unsigned devnum, const std::string& name,
        const std::string& devpath, const std::string& parent, unsigned maxchild,
        std::unique_ptr<simulated_card::CardModel> card);
    void plug_root_hub();
    void plug(Slot& slot);
    void unplug(Slot& slot);
    unsigned allocate_devnum();
    void remove_from_testbed(const std::string& syspath, const std::string& devnode, unsigned devnum);
    std::string ioctl_socket(const std::string& devnode) const;
    void detach_handler(const std::string& devnode);
    void make_bus_folder();
    void drop_unused_departed_devices();
    std::unique_ptr<simulated_card::CardModel> new_card();

    const BusOptions options_;
    UMockdevTestbed* testbed_ = nullptr;
    std::string root_dir_;
    std::mutex mutex_;
    BulkBus bulk_bus_;                       // outlives the devices, which share it
    UrbMemory urb_memory_;                   // so does this
    std::vector<Slot> slots_;                // other devices first, then the cards
    std::shared_ptr<UsbfsDevice> root_hub_;  // device 001, the parent of every slot's device
    // Devices that left the bus, kept while a client still holds a handle.
    std::vector<std::shared_ptr<UsbfsDevice>> unplugged_;
    unsigned next_devnum_ = 2;  // where the search for a free number starts
    uint32_t next_seed_ = 1;
};

}  // namespace korvane::usbfs_host
