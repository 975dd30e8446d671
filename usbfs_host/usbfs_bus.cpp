// SPDX-License-Identifier: MIT
// The testbed's bus 001: devices plugged in and out with their sysfs entries, nodes and handlers,
// and the control requests that change it.
#include "usbfs_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "control_request.h"
#include "sysfs_attributes.h"
#include "usb_descriptors.h"
#include "usb_identity.h"

namespace korvane::usbfs_host {
namespace {

constexpr int kBus = 1;
constexpr int kUsbDeviceMajor = 189;
constexpr const char* kRootHub = "usb1";  // bus 001's

std::string format(const char* pattern, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

unsigned minor_of(unsigned devnum) { return (kBus - 1) * 128 + (devnum - 1); }

// "MAJOR:MINOR" of a device's node, as in its "dev" attribute.
std::string device_numbers(unsigned devnum)
{
    return format("%u", kUsbDeviceMajor) + ":" + format("%u", minor_of(devnum));
}

void make_dirs(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + prefix + ": " + std::strerror(errno));
        if (slash == std::string::npos) break;
    }
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // The mode is set explicitly because open's is subject to the umask and udev's MODE is not.
    const int mode_error = fchmod(fd, mode) == 0 ? 0 : errno;
    close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
    if (mode_error) throw std::runtime_error("cannot set the mode of " + path + ": " + std::strerror(mode_error));
}

// The longest socket path in the testbed: umockdev's ioctl socket of the
// highest device number. The control socket ("/control") is shorter.
constexpr const char* kLongestSocketSuffix = "/ioctl/dev/bus/usb/001/127";

// umockdev aborts the process when it cannot make its temporary folder, so
// the folder is checked first.
void check_temporary_folder()
{
    const char* folder = g_get_tmp_dir();
    struct stat status {};
    if (stat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || access(folder, W_OK | X_OK) != 0)
        throw std::runtime_error(std::string("TMPDIR ") + folder + " is not a writable folder");
}

// umockdev's testbed, <temporary folder>/umockdev.XXXXXX, listens on its
// own sockets as soon as it is made, so the check comes before it.
void check_socket_path_length()
{
    const std::string longest = std::string(g_get_tmp_dir()) + "/umockdev.XXXXXX" + kLongestSocketSuffix;
    constexpr size_t kMost = sizeof(sockaddr_un{}.sun_path) - 1;
    if (longest.size() > kMost)
        throw std::runtime_error(std::string("TMPDIR ") + g_get_tmp_dir() +
                                 " is too long for a socket path: " + longest + " would take " +
                                 std::to_string(longest.size()) + " of " + std::to_string(kMost) + " bytes");
}

// umockdev ends the process (g_error, assert) when a file of the testbed
// cannot be made, so the host makes sure there is room first: a full
// TMPDIR is an error the host reports, not a crash. The figures leave
// room to spare over what the testbed's skeleton and a device take
// (measured: 11 inodes, then 30 to 40 and some 100 KiB per device).
constexpr unsigned long kTestbedInodes = 16;
constexpr unsigned long kDeviceInodes = 64;
constexpr unsigned long kDeviceBytes = 512 * 1024;

void check_room(const std::string& folder, unsigned long devices, bool with_testbed)
{
    struct statvfs status {};
    if (statvfs(folder.c_str(), &status) != 0) return;  // umockdev reports what fails
    const unsigned long inodes = devices * kDeviceInodes + (with_testbed ? kTestbedInodes : 0);
    const unsigned long bytes = (devices + (with_testbed ? 1 : 0)) * kDeviceBytes;
    // A file system that counts no inodes (f_files 0) has no limit on them.
    if (status.f_files != 0 && status.f_favail < inodes)
        throw std::runtime_error("TMPDIR " + folder + " is full: " + std::to_string(status.f_favail) +
                                 " free inodes, the testbed needs " + std::to_string(inodes));
    if (static_cast<unsigned long long>(status.f_bavail) * status.f_frsize < bytes)
        throw std::runtime_error(
            "TMPDIR " + folder +
            " is full: " + std::to_string(static_cast<unsigned long long>(status.f_bavail) * status.f_frsize / 1024) +
            " KiB free, the testbed needs " + std::to_string(bytes / 1024));
}

// The socket inode of the Unix socket listening on `path`, 0 if none.
unsigned long listening_socket_inode(const std::string& path)
{
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        char socket_path[256] = "";
        unsigned long flags = 0, inode = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %lx %*s %*s %lu %255s", &flags, &inode, socket_path) == 3 &&
            path == socket_path && (flags & 0x10000))  // __SO_ACCEPTCON: a listening socket
            return inode;
    }
    return 0;
}

// Whether this process holds a descriptor of socket `inode`.
bool holds_socket(unsigned long inode)
{
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return false;
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        char target[64];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && wanted.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

constexpr auto kUmockdevWait = std::chrono::seconds(5);

// umockdev starts listening on an attached device's socket, and accepts on
// it, from its worker thread, some time after attach returns; a detach
// that comes before the accept loop started leaves the listener open for
// good. So the host asks the device one ioctl through the socket and waits
// for the answer: then the loop runs, and every connection made before
// this one has been accepted. The request is umockdev's wire format (three
// unsigned longs: "ioctl", request, argument; the answer "done", result,
// errno); request 0 is no usbfs ioctl and the device answers ENOTTY. Then
// the host ends its side and waits for umockdev to close its own, so the
// round trip leaves no descriptor behind.
void round_trip_through(const std::string& socket_path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    const timeval timeout{static_cast<time_t>(kUmockdevWait.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    constexpr unsigned long kRequestIoctl = 1, kAnswerDone = 3;
    const unsigned long request[3] = {kRequestIoctl, 0, 0};
    unsigned long answer[3] = {};
    bool answered = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request))
        answered = recv(fd, answer, sizeof answer, MSG_WAITALL) == static_cast<ssize_t>(sizeof answer) &&
                   answer[0] == kAnswerDone;
    const int error = errno;
    if (answered && shutdown(fd, SHUT_WR) == 0) {
        char byte;
        while (recv(fd, &byte, 1, 0) > 0) {}
    }
    close(fd);
    if (!answered) throw std::runtime_error("umockdev does not answer on " + socket_path + ": " + std::strerror(error));
}

// Waits until the process no longer holds socket `inode` (umockdev closes a
// detached listener on its worker thread); false if it still does after
// kUmockdevWait.
bool wait_until_closed(unsigned long inode)
{
    const auto give_up = std::chrono::steady_clock::now() + kUmockdevWait;
    while (holds_socket(inode)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs an undo step unless dismissed: the parts of a plug that succeeded go
// again when a later part throws.
class Undo {
public:
    explicit Undo(std::function<void()> step) : step_(std::move(step)) {}
    ~Undo()
    {
        if (step_) step_();
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void dismiss() { step_ = nullptr; }

private:
    std::function<void()> step_;
};

}  // namespace

UsbfsBus::UsbfsBus(const BusOptions& options) : options_(options)
{
    check_temporary_folder();
    check_socket_path_length();
    // Every slot's device and the root hub.
    check_room(g_get_tmp_dir(), static_cast<unsigned long>(options.cards + options.other_devices) + 1, true);
    testbed_ = umockdev_testbed_new();
    try {
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        root_dir_ = root;
        g_free(root);
        // Only this user (and root) may reach the bus: anyone who can
        // connect to a socket in it can unplug cards or drive them. The
        // sockets are 0600 too, whatever the umask.
        chmod(root_dir_.c_str(), 0700);
        chmod((root_dir_ + "/ioctl/_default").c_str(), 0600);
        make_bus_folder();

        int port = 1;
        for (int i = 0; i < options.other_devices; ++i) slots_.push_back(Slot{false, port++, nullptr, {}, {}});
        for (int i = 0; i < options.cards; ++i) slots_.push_back(Slot{true, port++, nullptr, {}, {}});
        plug_root_hub();
        for (Slot& slot : slots_) plug(slot);
    } catch (...) {
        g_object_unref(testbed_);
        throw;
    }
}

UsbfsBus::~UsbfsBus()
{
    // Dropping the testbed stops its worker thread and removes the tree;
    // the handlers go after it.
    g_object_unref(testbed_);
    slots_.clear();
    unplugged_.clear();
    root_hub_.reset();
}

// libusb 0.1 takes /dev/bus/usb only when it holds a bus folder, so bus 001
// exists even when no device is plugged in; umockdev removes the folder
// with the last node in it.
void UsbfsBus::make_bus_folder() { make_dirs(root_dir_ + "/dev/bus/usb/" + format("%03u", kBus)); }

// Like the kernel: the first free number from the one after the last given,
// wrapping round; number 1 is the root hub's.
unsigned UsbfsBus::allocate_devnum()
{
    constexpr unsigned kFirst = 2;
    constexpr unsigned kLast = 127;
    for (unsigned tried = 0; tried <= kLast - kFirst; ++tried) {
        const unsigned devnum = next_devnum_;
        next_devnum_ = devnum == kLast ? kFirst : devnum + 1;
        bool in_use = false;
        for (const Slot& slot : slots_) in_use = in_use || (slot.device && slot.device->devnum() == devnum);
        if (!in_use) return devnum;
    }
    throw std::runtime_error("bus 001 has no free device number");
}

// A departed device goes once no client holds a handle on it.
void UsbfsBus::drop_unused_departed_devices()
{
    std::erase_if(unplugged_, [](const std::shared_ptr<UsbfsDevice>& device) { return !device->has_open_handles(); });
}

std::unique_ptr<simulated_card::CardModel> UsbfsBus::new_card()
{
    auto card = std::make_unique<simulated_card::CardModel>(next_seed_++);
    card->set_signal(options_.signal);
    card->set_pacing(options_.pacing);
    return card;
}

// Adds a device to the testbed: its sysfs folder (in the folder of its hub,
// `parent`, "" for a root hub; with its attributes, interfaces and
// endpoints), its udev properties, its node and the handler of the node's
// ioctls. Returns the device's syspath and devnode; on a throw nothing of it
// is left.
UsbfsBus::Added UsbfsBus::add_device(const simulated_card::UsbDescriptorSet& descriptors, unsigned devnum,
    const std::string& name, const std::string& devpath, const std::string& parent, unsigned maxchild,
    std::unique_ptr<simulated_card::CardModel> card)
{
    const simulated_card::UsbIdentity& id = descriptors.identity();
    const unsigned minor = minor_of(devnum);
    const std::string bus_text = format("%03u", kBus);
    const std::string devnum_text = format("%03u", devnum);
    const std::string devnode = "/dev/bus/usb/" + bus_text + "/" + devnum_text;

    make_bus_folder();
    // umockdev aborts on a device that exists already; a plug that failed
    // half-way removed its device, so this only guards against a mistake.
    // umockdev looks for a parent device in the real /sys, so a child is
    // named by its path below /sys/devices instead.
    const std::string path = parent.empty() ? name : parent + "/" + name;
    struct stat status {};
    if (stat((root_dir_ + "/sys/devices/" + path).c_str(), &status) == 0)
        throw std::runtime_error("device " + name + " exists already");

    const SysfsAttributes attributes = sysfs_attributes(
        descriptors, SysfsPlace{name, kBus, devnum, devpath, maxchild, !parent.empty(), device_numbers(devnum)});
    std::vector<const gchar*> device_attributes;
    for (const auto& [file, text] : attributes) {
        if (file.find('/') != std::string::npos) continue;  // the interfaces' come after the device exists
        device_attributes.push_back(file.c_str());
        device_attributes.push_back(text.c_str());
    }
    device_attributes.push_back(nullptr);
    const std::string product_property =
        format("%x", id.vendor) + "/" + format("%x", id.product) + "/" + format("%x", id.release);
    const std::string major = format("%u", kUsbDeviceMajor), minor_text = format("%u", minor);
    const gchar* properties[] = {"DEVNAME", devnode.c_str(), "DEVTYPE", "usb_device", "DRIVER", "usb", "PRODUCT",
        product_property.c_str(), "BUSNUM", bus_text.c_str(), "DEVNUM", devnum_text.c_str(), "MAJOR", major.c_str(),
        "MINOR", minor_text.c_str(), nullptr};
    gchar* added = umockdev_testbed_add_devicev(testbed_, "usb", path.c_str(), nullptr,
        const_cast<gchar**>(device_attributes.data()), const_cast<gchar**>(properties));
    if (!added) throw std::runtime_error("umockdev cannot add " + name);
    const std::string syspath = added;
    g_free(added);
    // Removing the device takes its sysfs entry and its node. An undo must
    // not throw; a bus folder it cannot make again the next plug makes.
    Undo remove_device([&] {
        remove_from_testbed(syspath, devnode, devnum);
        try {
            make_bus_folder();
        } catch (const std::exception&) {}
    });
    for (const auto& [file, text] : attributes)
        if (file.find('/') != std::string::npos)
            umockdev_testbed_set_attribute(testbed_, syspath.c_str(), file.c_str(), text.c_str());
    umockdev_testbed_set_attribute_binary(testbed_, syspath.c_str(), "descriptors",
        const_cast<guint8*>(descriptors.node_bytes().data()), static_cast<gint>(descriptors.node_bytes().size()));

    // The handler listens before the node appears, so a program that
    // opens the node finds it answering.
    auto device = std::make_shared<UsbfsDevice>(devnum, descriptors, std::move(card), &bulk_bus_, &urb_memory_);
    device->set_sysfs_folder(root_dir_ + syspath);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), device->handler(), &error)) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach the ioctl handler to " + devnode + ": " + message);
    }
    Undo detach([&] { detach_handler(devnode); });
    chmod(ioctl_socket(devnode).c_str(), 0600);
    round_trip_through(ioctl_socket(devnode));

    // usbfs answers read() on the node with the descriptors; libusb 0.1
    // enumerates from exactly that. 0664 root:root is udev's default for
    // USB device nodes without an access rule.
    write_file(root_dir_ + devnode, descriptors.node_bytes(), 0664);
    detach.dismiss();
    remove_device.dismiss();
    return Added{std::move(device), syspath, devnode};
}

// Bus 001's root hub, device 001, the parent of every port: lsusb and
// usb-devices start their walk of the bus from it.
void UsbfsBus::plug_root_hub()
{
    const simulated_card::UsbDescriptorSet descriptors(root_hub_identity());
    Added hub = add_device(descriptors, 1, kRootHub, "0", "", static_cast<unsigned>(slots_.size()), nullptr);
    root_hub_ = std::move(hub.device);
    root_hub_->set_hub_ports(static_cast<unsigned>(slots_.size()));
}

void UsbfsBus::plug(Slot& slot)
{
    // A card's serial follows its slot, so a replugged card is the same card.
    const unsigned card_number = static_cast<unsigned>(slot.port - options_.other_devices);
    const simulated_card::UsbDescriptorSet descriptors(
        slot.card ? simulated_card::korvane_card_identity(card_number) : other_device_identity());
    drop_unused_departed_devices();
    check_room(root_dir_, 1, false);
    const unsigned devnum = allocate_devnum();
    const std::string port = format("%u", static_cast<unsigned>(slot.port));
    Added added = add_device(
        descriptors, devnum, format("%u-", kBus) + port, port, kRootHub, 0, slot.card ? new_card() : nullptr);
    slot.device = std::move(added.device);
    slot.syspath = added.syspath;
    slot.devnode = added.devnode;
    root_hub_->set_port_connected(static_cast<unsigned>(slot.port), true, descriptors.identity().speed);
}

// The device's sysfs entry, its /sys/dev/char link and its node go.
// umockdev names the link it removes by the "dev" attribute's text, which
// ends in a newline as the kernel's does, so it misses the link; a device
// given the same number later could not be added.
void UsbfsBus::remove_from_testbed(const std::string& syspath, const std::string& devnode, unsigned devnum)
{
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
    unlink((root_dir_ + "/sys/dev/char/" + device_numbers(devnum)).c_str());
    unlink((root_dir_ + devnode).c_str());
}

std::string UsbfsBus::ioctl_socket(const std::string& devnode) const { return root_dir_ + "/ioctl" + devnode; }

// Detaches the handler from the node's socket and waits until umockdev has
// closed the listener.
void UsbfsBus::detach_handler(const std::string& devnode)
{
    const unsigned long listener = listening_socket_inode(ioctl_socket(devnode));
    umockdev_testbed_detach_ioctl(testbed_, devnode.c_str(), nullptr);
    if (listener && !wait_until_closed(listener))
        std::fprintf(stderr, "umockdev kept the socket of %s open\n", devnode.c_str());
}

// As the kernel does it: the node and the sysfs entry go, the device fails
// every ioctl with ENODEV (URBs in flight with -ESHUTDOWN), and only then,
// once umockdev has accepted every connection made to it (a program that
// opened the node just before it went), the socket goes. A connection left
// in the listener's queue would be reset, and umockdev's preload aborts the
// program on a reset.
void UsbfsBus::unplug(Slot& slot)
{
    remove_from_testbed(slot.syspath, slot.devnode, slot.device->devnum());
    root_hub_->set_port_connected(static_cast<unsigned>(slot.port), false, simulated_card::UsbSpeed::High);
    slot.device->unplug();
    try {
        round_trip_through(ioctl_socket(slot.devnode));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    detach_handler(slot.devnode);
    unplugged_.push_back(std::move(slot.device));
    slot.device.reset();
    drop_unused_departed_devices();
    make_bus_folder();
}

std::string UsbfsBus::execute(const std::string& line)
{
    ControlRequest request;
    std::string error;
    if (!parse_control_request(line, request, error)) return "error " + error;

    std::lock_guard lock(mutex_);
    const std::string card = std::to_string(request.card);
    if (request.card >= static_cast<uint32_t>(options_.cards)) return "error no card " + card;
    Slot& slot = slots_[static_cast<size_t>(options_.other_devices) + request.card];

    if (request.verb == RequestVerb::Replug) {
        if (slot.device) return "error card " + card + " is plugged in";
        plug(slot);
        return "ok " + std::to_string(slot.device->devnum());
    }
    if (!slot.device) return "error card " + card + " is unplugged";
    switch (request.verb) {
    case RequestVerb::Unplug:
        unplug(slot);
        return "ok";
    case RequestVerb::Position:
        return "ok " + std::to_string(slot.device->stream_position());
    case RequestVerb::Config:
        slot.device->refuse_configuration(request.on);
        return "ok";
    default:
        break;
    }
    using simulated_card::FaultKind;
    const FaultKind kind = request.verb == RequestVerb::Short     ? FaultKind::Short
                           : request.verb == RequestVerb::Stall   ? FaultKind::Stall
                           : request.verb == RequestVerb::Corrupt ? FaultKind::Corrupt
                                                                  : FaultKind::Timeout;
    if (!slot.device->arm_fault(
            request.endpoint, simulated_card::TransferFault{kind, request.length}, static_cast<int>(request.count)))
        return "error no endpoint " + format("%02x", request.endpoint);
    return "ok";
}

}  // namespace korvane::usbfs_host
