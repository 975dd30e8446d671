// SPDX-License-Identifier: MIT
#include "usbfs_bus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "usb_descriptors.h"

namespace usbfs_host {
namespace {

constexpr int kBus = 1;
constexpr int kUsbDeviceMajor = 189;

std::string format(const char *pattern, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void make_dirs(const std::string &path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + prefix + ": " + std::strerror(errno));
        if (slash == std::string::npos) break;
    }
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    fchmodat(AT_FDCWD, path.c_str(), mode, 0);  // not subject to the umask, like udev's MODE
    if (!written) throw std::runtime_error("cannot write " + path);
}

}  // namespace

UsbfsBus::UsbfsBus(const BusOptions &options) : options_(options), testbed_(umockdev_testbed_new())
{
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    root_dir_ = root;
    g_free(root);
    // Anyone may look at the bus, as on a real system; device nodes carry
    // their own modes.
    chmod(root_dir_.c_str(), 0755);
    // libusb 0.1 takes /dev/bus/usb only when it holds a bus directory, so
    // bus 001 exists even when no device is plugged in.
    make_dirs(root_dir_ + "/dev/bus/usb/" + format("%03u", kBus));

    int port = 1;
    for (int i = 0; i < options.other_devices; ++i) slots_.push_back(Slot{false, port++, nullptr, {}, {}});
    for (int i = 0; i < options.cards; ++i) slots_.push_back(Slot{true, port++, nullptr, {}, {}});
    for (Slot &slot : slots_) plug(slot);
}

UsbfsBus::~UsbfsBus()
{
    // Dropping the testbed stops its worker thread and removes the tree;
    // the handlers go after it.
    g_object_unref(testbed_);
    slots_.clear();
    unplugged_.clear();
}

std::unique_ptr<simcard::CardModel> UsbfsBus::new_card()
{
    auto card = std::make_unique<simcard::CardModel>(next_seed_++);
    card->set_signal(options_.signal);
    card->set_pacing(options_.pacing);
    return card;
}

void UsbfsBus::plug(Slot &slot)
{
    const DeviceIdentity &id = slot.card ? korvane_identity() : other_device_identity();
    const std::vector<uint8_t> descriptors = slot.card ? korvane_descriptors() : other_device_descriptors();
    const unsigned devnum = next_devnum_++;
    const unsigned minor = (kBus - 1) * 128 + (devnum - 1);
    const std::string bus_text = format("%03u", kBus);
    const std::string devnum_text = format("%03u", devnum);
    const std::string name = format("1-%u", static_cast<unsigned>(slot.port));
    slot.devnode = "/dev/bus/usb/" + bus_text + "/" + devnum_text;

    const std::string vendor = format("%04x", id.vendor);
    const std::string product = format("%04x", id.product);
    const std::string release = format("%04x", id.release);
    const std::string device_class = format("%02x", id.device_class);
    const std::string dev = format("%u", kUsbDeviceMajor) + ":" + format("%u", minor);
    const std::string product_property = format("%x", id.vendor) + "/" + format("%x", id.product) + "/" +
                                         format("%x", id.release);
    gchar *syspath = umockdev_testbed_add_device(
        testbed_, "usb", name.c_str(), nullptr,
        // sysfs attributes
        "busnum", format("%u", kBus).c_str(), "devnum", format("%u", devnum).c_str(),
        "idVendor", vendor.c_str(), "idProduct", product.c_str(), "bcdDevice", release.c_str(),
        "bDeviceClass", device_class.c_str(), "bDeviceSubClass", "00", "bDeviceProtocol", "00",
        "bNumConfigurations", "1", "bConfigurationValue", "1", "bNumInterfaces", " 1",
        "bMaxPacketSize0", slot.card ? "64" : "8", "speed", slot.card ? "480" : "1.5",
        "version", " 2.00", "maxchild", "0", "devpath", format("%u", static_cast<unsigned>(slot.port)).c_str(),
        "manufacturer", id.manufacturer, "product", id.product_name, "removable", "removable",
        "authorized", "1", "dev", dev.c_str(), nullptr,
        // udev properties
        "DEVNAME", slot.devnode.c_str(), "DEVTYPE", "usb_device", "DRIVER", "usb",
        "PRODUCT", product_property.c_str(), "BUSNUM", bus_text.c_str(), "DEVNUM", devnum_text.c_str(),
        "MAJOR", format("%u", kUsbDeviceMajor).c_str(), "MINOR", format("%u", minor).c_str(), nullptr);
    if (!syspath) throw std::runtime_error("umockdev cannot add " + name);
    slot.syspath = syspath;
    g_free(syspath);
    umockdev_testbed_set_attribute_binary(testbed_, slot.syspath.c_str(), "descriptors",
                                          const_cast<guint8 *>(descriptors.data()),
                                          static_cast<gint>(descriptors.size()));

    // usbfs answers read() on the node with the descriptors; libusb 0.1
    // enumerates from exactly that. 0664 root:root is udev's default for
    // USB device nodes without an access rule.
    write_file(root_dir_ + slot.devnode, descriptors, 0664);

    slot.device = std::make_shared<UsbfsDevice>(devnum, descriptors, slot.card ? new_card() : nullptr);
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, slot.devnode.c_str(), slot.device->handler(), &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach the ioctl handler to " + slot.devnode + ": " + message);
    }
}

void UsbfsBus::unplug(Slot &slot)
{
    slot.device->unplug();
    umockdev_testbed_detach_ioctl(testbed_, slot.devnode.c_str(), nullptr);
    umockdev_testbed_remove_device(testbed_, slot.syspath.c_str());
    unlink((root_dir_ + slot.devnode).c_str());
    unplugged_.push_back(std::move(slot.device));
    slot.device.reset();
}

std::string UsbfsBus::execute(const std::string &request)
{
    std::istringstream in(request);
    std::string verb;
    int card = -1;
    if (!(in >> verb)) return "error empty request";
    if (!(in >> card)) return "error " + verb + " needs a card";

    std::lock_guard lock(mutex_);
    const int first_card = options_.other_devices;
    if (card < 0 || card >= options_.cards) return "error no card " + std::to_string(card);
    Slot &slot = slots_[static_cast<size_t>(first_card + card)];

    if (verb == "replug") {
        if (slot.device) return "error card " + std::to_string(card) + " is plugged in";
        plug(slot);
        return "ok " + std::to_string(slot.device->devnum());
    }
    if (!slot.device) return "error card " + std::to_string(card) + " is unplugged";
    if (verb == "unplug") {
        unplug(slot);
        return "ok";
    }
    if (verb == "position") return "ok " + std::to_string(slot.device->stream_position());
    if (verb == "config") {
        std::string state;
        in >> state;
        if (state != "on" && state != "off") return "error config takes on or off";
        slot.device->refuse_configuration(state == "on");
        return "ok";
    }

    UrbFault fault;
    if (verb == "short") fault = UrbFault::Short;
    else if (verb == "stall") fault = UrbFault::Stall;
    else if (verb == "timeout") fault = UrbFault::Timeout;
    else return "error unknown request " + verb;
    unsigned endpoint = 0;
    int length = 0;
    in >> std::hex >> endpoint >> std::dec;
    if (!in) return "error " + verb + " needs an endpoint";
    if (fault == UrbFault::Short && !(in >> length && length >= 0)) return "error short needs a length";
    if (endpoint > 0xFF || !slot.device->arm_fault(static_cast<uint8_t>(endpoint), fault, length))
        return "error no endpoint " + std::to_string(endpoint);
    return "ok";
}

}  // namespace usbfs_host
