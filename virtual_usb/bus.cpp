// SPDX-License-Identifier: MIT
// The virtual bus: busses and devices, the usb_device records libusb 0.1
// callers walk (built from each device's descriptor bytes), finding them and
// opening handles on them.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Korvane.h"
#include "vusb_internal.h"

struct usb_bus* usb_busses = nullptr;

namespace korvane::virtual_usb {
namespace {

// Any device that is not a card looks like one to the bus, under its own
// ids and names, and refuses every transfer.
simulated_card::UsbIdentity stranger_identity(uint16_t vendor, uint16_t product)
{
    simulated_card::UsbIdentity id = simulated_card::korvane_card_identity(0);
    id.vendor = vendor;
    id.product = product;
    id.manufacturer = "Virtual USB";
    id.product_name = "Virtual device";
    id.serial.clear();
    return id;
}

uint16_t word_at(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The usb_device record and its descriptor tree, read from the device's
// descriptor bytes as libusb 0.1 reads them from usbfs.
void fill_arrival(Arrival& a, const simulated_card::UsbDescriptorSet& descriptors, Bus& bus, int devnum)
{
    struct usb_device& r = a.record;
    std::snprintf(r.filename, sizeof r.filename, "%03d", devnum);
    r.bus = &bus.record;
    r.devnum = static_cast<uint8_t>(devnum);
    const uint8_t* d = descriptors.device_descriptor();
    usb_device_descriptor& device = r.descriptor;
    device.bLength = d[0];
    device.bDescriptorType = d[1];
    device.bcdUSB = word_at(d + 2);
    device.bDeviceClass = d[4];
    device.bDeviceSubClass = d[5];
    device.bDeviceProtocol = d[6];
    device.bMaxPacketSize0 = d[7];
    device.idVendor = word_at(d + 8);
    device.idProduct = word_at(d + 10);
    device.bcdDevice = word_at(d + 12);
    device.iManufacturer = d[14];
    device.iProduct = d[15];
    device.iSerialNumber = d[16];
    device.bNumConfigurations = d[17];

    const uint8_t* c = descriptors.configuration();
    r.config = &a.config;
    a.config.bLength = c[0];
    a.config.bDescriptorType = c[1];
    a.config.wTotalLength = word_at(c + 2);
    a.config.bNumInterfaces = c[4];
    a.config.bConfigurationValue = c[5];
    a.config.iConfiguration = c[6];
    a.config.bmAttributes = c[7];
    a.config.MaxPower = c[8];
    a.config.interface = &a.interface;

    // The card has one interface with one alternate setting.
    const simulated_card::UsbInterface& interface = descriptors.interfaces().front();
    a.interface.altsetting = &a.altsetting;
    a.interface.num_altsetting = 1;
    a.altsetting.bLength = USB_DT_INTERFACE_SIZE;
    a.altsetting.bDescriptorType = USB_DT_INTERFACE;
    a.altsetting.bInterfaceNumber = interface.number;
    a.altsetting.bAlternateSetting = interface.alternate;
    a.altsetting.bInterfaceClass = interface.interface_class;
    a.altsetting.bInterfaceSubClass = interface.interface_subclass;
    a.altsetting.bInterfaceProtocol = interface.interface_protocol;
    a.altsetting.endpoint = a.endpoints;
    const size_t count = std::min<size_t>(interface.endpoints.size(), kMostEndpoints);
    a.altsetting.bNumEndpoints = static_cast<uint8_t>(count);
    for (size_t k = 0; k < count; ++k) {
        const simulated_card::UsbEndpoint& e = interface.endpoints[k];
        a.endpoints[k].bLength = USB_DT_ENDPOINT_SIZE;
        a.endpoints[k].bDescriptorType = USB_DT_ENDPOINT;
        a.endpoints[k].bEndpointAddress = e.address;
        a.endpoints[k].bmAttributes = e.attributes;
        a.endpoints[k].wMaxPacketSize = e.max_packet;
        a.endpoints[k].bInterval = e.interval;
    }
}

}  // namespace

void new_arrival(State& s, Device& device)
{
    Bus& bus = *s.busses[device.bus];
    const int devnum = bus.arrivals++ % 127 + 1;
    s.arrivals.push_back(std::make_unique<Arrival>());
    Arrival& a = *s.arrivals.back();
    fill_arrival(a, *device.descriptors, bus, devnum);
    a.device = device.id;
    a.number = ++device.arrival;
    device.current = &a;
    device.claimed_by = 0;
    device.usb_state = simulated_card::UsbDeviceState{};  // configured afresh, nothing halted
    bus.order.erase(std::remove(bus.order.begin(), bus.order.end(), device.id), bus.order.end());
    bus.order.push_back(device.id);
}

int add_bus(State& s)
{
    const int number = static_cast<int>(s.busses.size());
    s.busses.push_back(std::make_unique<Bus>());
    Bus& bus = *s.busses.back();
    bus.record = {};
    std::snprintf(bus.record.dirname, sizeof bus.record.dirname, "%03d", number + 1);
    bus.record.location = static_cast<uint32_t>(number + 1);
    return number;
}

int add_device(State& s, int bus, uint16_t vendor, uint16_t product)
{
    if (bus < 0 || bus >= static_cast<int>(s.busses.size())) return -1;
    const int id = static_cast<int>(s.devices.size());
    s.devices.push_back(std::make_unique<Device>());
    Device& device = *s.devices.back();
    device.id = id;
    device.bus = bus;
    if (vendor == KORVANE_VENDOR_ID && product == KORVANE_PRODUCT_ID) {
        // Cards are numbered in the order they came, as the usbfs host's are.
        const unsigned number = static_cast<unsigned>(
            1 + std::count_if(s.devices.begin(), s.devices.end(), [](const auto& d) { return d->card != nullptr; }));
        device.descriptors =
            std::make_unique<simulated_card::UsbDescriptorSet>(simulated_card::korvane_card_identity(number));
        device.card = std::make_unique<simulated_card::CardModel>(static_cast<uint32_t>(id + 1));
        device.card->set_pacing(s.pacing);
        device.card->set_signal(s.signal);
    } else {
        device.descriptors = std::make_unique<simulated_card::UsbDescriptorSet>(stranger_identity(vendor, product));
    }
    new_arrival(s, device);
    return id;
}

Device* device_at(State& s, int id)
{
    if (id < 0 || id >= static_cast<int>(s.devices.size())) return nullptr;
    return s.devices[id].get();
}

}  // namespace korvane::virtual_usb

using namespace korvane::virtual_usb;

int usb_find_busses(void)
{
    State& s = state();
    Lock lock(s.mutex);
    int changes = 0;
    usb_bus* previous = nullptr;
    for (auto& bus : s.busses) {
        if (!bus->listed) {
            bus->listed = true;
            ++changes;
        }
        bus->record.prev = previous;
        bus->record.next = nullptr;
        if (previous) previous->next = &bus->record;
        previous = &bus->record;
    }
    usb_busses = s.busses.empty() ? nullptr : &s.busses.front()->record;
    return finish(s, log_call(s, "usb_find_busses"), "usb_find_busses", changes);
}

int usb_find_devices(void)
{
    State& s = state();
    Lock lock(s.mutex);
    int changes = 0;
    for (auto& bus : s.busses) {
        if (!bus->listed) continue;
        for (int id : bus->order) {
            const Device& device = *s.devices[id];
            if (device.plugged) device.current->present = true;
        }
        for (struct usb_device* record = bus->record.devices; record;) {
            Arrival* a = arrival_of(record);
            record = record->next;
            if (!a->present) {  // departed: unlink it, keep it allocated
                a->listed = false;
                a->record.next = a->record.prev = nullptr;
                ++changes;
            }
        }
        struct usb_device* previous = nullptr;
        bus->record.devices = nullptr;
        for (int id : bus->order) {
            const Device& device = *s.devices[id];
            if (!device.plugged) continue;
            Arrival* a = device.current;
            a->present = false;
            if (!a->listed) {
                a->listed = true;
                ++changes;
            }
            a->record.prev = previous;
            a->record.next = nullptr;
            if (previous)
                previous->next = &a->record;
            else
                bus->record.devices = &a->record;
            previous = &a->record;
        }
    }
    return finish(s, log_call(s, "usb_find_devices"), "usb_find_devices", changes);
}

struct usb_bus* usb_get_busses(void)
{
    State& s = state();
    Lock lock(s.mutex);
    if (vusb_call* call = log_call(s, "usb_get_busses")) call->result = usb_busses != nullptr;
    return usb_busses;
}

usb_dev_handle* usb_open(struct usb_device* dev)
{
    State& s = state();
    Lock lock(s.mutex);
    Arrival* a = nullptr;
    for (auto& candidate : s.arrivals)
        if (&candidate->record == dev) a = candidate.get();
    Device* device = a ? s.devices[a->device].get() : nullptr;
    usb_dev_handle* handle = nullptr;
    int error = -ENODEV;
    if (device && device->plugged && device->arrival == a->number) {
        if (device->faults[VUSB_FAULT_OPEN_NO_HANDLE]) {
            error = -EACCES;
        } else {
            s.handles.push_back(std::make_unique<usb_dev_handle>());
            handle = s.handles.back().get();
            *handle = {s.next_serial++, device->id, device->arrival, dev, true};
        }
    }
    if (!handle) set_error(s, "usb_open", error);
    if (vusb_call* call = log_call(s, "usb_open", device ? device->id : -1, handle)) call->result = handle != nullptr;
    return handle;
}

int usb_close(usb_dev_handle* dev)
{
    State& s = state();
    Lock lock(s.mutex);
    int result = 0;
    if (!dev) {
        result = -EINVAL;
    } else if (!dev->open) {
        result = -EBADF;
    } else {
        Device& device = *s.devices[dev->device];
        dev->open = false;
        if (device.claimed_by == dev->serial) device.claimed_by = 0;
        if (device.faults[VUSB_FAULT_CLOSE]) result = -EIO;
    }
    return finish(s, log_call(s, "usb_close", -1, dev), "usb_close", result);
}

struct usb_device* usb_device(usb_dev_handle* dev)
{
    State& s = state();
    Lock lock(s.mutex);
    if (vusb_call* call = log_call(s, "usb_device", -1, dev)) call->result = dev != nullptr;
    return dev ? dev->record : nullptr;
}
