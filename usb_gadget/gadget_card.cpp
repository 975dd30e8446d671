// SPDX-License-Identifier: MIT
// The GadgetCard's life: plugged in and out through the device file, and the control channel's
// requests; endpoint 0 and the bulk endpoints have files of their own.
#include "gadget_card.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "Korvane.h"
#include "control_request.h"
#include "gadget_descriptors.h"
#include "korvane_wire.h"

namespace korvane::usb_gadget {
namespace {

using simulated_card::FaultKind;
using simulated_card::TransferFault;
using Lock = std::unique_lock<std::mutex>;

constexpr uint8_t kAddresses[3] = {KORVANE_ENDPOINT_WRITE, KORVANE_ENDPOINT_REPLY, KORVANE_ENDPOINT_DATA};
// A host on the same kernel configures a card within a second or two of its arrival.
constexpr std::chrono::seconds kReplugWait{10};
constexpr size_t kMostControlData = 65535;

void install_interrupt_handler(int signal_number)
{
    static const bool installed = [signal_number] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        return sigaction(signal_number, &action, nullptr) == 0;
    }();
    (void)installed;
}

std::string read_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The device number a host on this kernel gave the card, or "" (another machine's host).
std::string find_devnum(const std::string& serial)
{
    const std::string root = "/sys/bus/usb/devices/";
    char vendor[8], product[8];
    std::snprintf(vendor, sizeof vendor, "%04x", KORVANE_VENDOR_ID);
    std::snprintf(product, sizeof product, "%04x", KORVANE_PRODUCT_ID);
    for (const std::string& name : folder_entries(root)) {
        const std::string device = root + name + "/";
        if (read_line(device + "idVendor") == vendor && read_line(device + "idProduct") == product &&
            read_line(device + "serial") == serial)
            return read_line(device + "devnum");
    }
    return {};
}

std::string hex_endpoint(uint8_t endpoint)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(endpoint));
    return text;
}

}  // namespace

GadgetCard::GadgetCard(GadgetOptions options)
    : options_(std::move(options)), descriptors_([this] {
          simulated_card::UsbIdentity identity = simulated_card::korvane_card_identity(1);
          identity.serial = options_.serial;
          return identity;
      }()),
      ep0_buffer_(kMostControlData)
{
    for (size_t i = 0; i < 3; ++i) endpoints_[i].address = kAddresses[i];
    install_interrupt_handler(kInterruptSignal);
    card_ = new_card();
    plug();
}

// A card at power-on, with the options' signal and pacing.
std::unique_ptr<simulated_card::CardModel> GadgetCard::new_card() const
{
    auto card = std::make_unique<simulated_card::CardModel>();
    card->set_pacing(options_.pacing);
    card->set_signal(options_.signal);
    return card;
}

GadgetCard::~GadgetCard()
{
    if (device_fd_ >= 0) unplug();
}

void GadgetCard::plug()
{
    const std::string& file = options_.device_file;
    device_fd_ = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (device_fd_ < 0) {
        if (errno == EBUSY)
            throw std::runtime_error(file + " is in use: GadgetFS serves one device per kernel, and another program "
                                            "holds it");
        throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    }
    const std::vector<uint8_t> bytes = device_file_bytes(descriptors_);
    if (write(device_fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        const int error = errno;
        close(device_fd_);
        device_fd_ = -1;
        throw std::runtime_error("GadgetFS refused the card on " + file + " (" + std::strerror(error) +
                                 "): is its controller bound to another gadget?");
    }
    // Binding to the controller made a file per controller endpoint.
    std::vector<std::string> names = folder_entries(options_.mount);
    const std::string device_name = file.substr(file.rfind('/') + 1);
    names.erase(std::remove(names.begin(), names.end(), device_name), names.end());
    const std::vector<std::string> chosen =
        choose_endpoint_files(std::vector<uint8_t>(std::begin(kAddresses), std::end(kAddresses)), names);
    for (size_t i = 0; i < 3; ++i) {
        if (chosen[i].empty()) {
            close(device_fd_);
            device_fd_ = -1;
            std::string all;
            for (const std::string& name : names) all += " " + name;
            throw std::runtime_error("the controller has no bulk endpoint that keeps address 0x" +
                                     hex_endpoint(kAddresses[i]) + " (it has" + all + ")");
        }
        endpoints_[i].file = options_.mount + "/" + chosen[i];
    }
    ep0_stop_ = false;
    {
        Lock lock(mutex_);
        ep0_running_ = true;
    }
    ep0_thread_ = std::thread([this] { ep0_loop(); });
}

void GadgetCard::unplug()
{
    ep0_stop_ = true;
    // The event loop may be between its check and its read: signal until it has gone.
    while (true) {
        {
            Lock lock(mutex_);
            if (!ep0_running_) break;
        }
        pthread_kill(ep0_thread_.native_handle(), kInterruptSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ep0_thread_.join();
    stop_endpoints();
    // Closing the device file unbinds the gadget: the controller disconnects and the host sees the
    // card leave.
    close(device_fd_);
    device_fd_ = -1;
    Lock lock(mutex_);
    configured_ = false;
}

bool GadgetCard::wait_configured(std::chrono::milliseconds limit)
{
    Lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return configured_; });
}

std::string GadgetCard::arm(uint8_t endpoint, TransferFault fault, int count)
{
    if (endpoint != 0 && !descriptors_.has_endpoint(endpoint)) return "error no endpoint " + hex_endpoint(endpoint);
    {
        Lock lock(mutex_);
        faults_.arm(endpoint, fault, count);
        // A transfer already waiting for the host is withdrawn, so the fault takes the next one.
        if (Endpoint* target = endpoint_at(endpoint)) interrupt(*target);
    }
    changed_.notify_all();
    return "ok";
}

std::string GadgetCard::execute(const std::string& line)
{
    using usbfs_host::RequestVerb;
    usbfs_host::ControlRequest request;
    std::string error;
    if (!usbfs_host::parse_control_request(line, request, error)) return "error " + error;
    if (request.card != 0) return "error no card " + std::to_string(request.card);

    if (request.verb == RequestVerb::Replug) {
        if (device_fd_ >= 0) return "error card 0 is plugged in";
        {
            // A fresh card: power-on state, no faults.
            Lock lock(mutex_);
            faults_ = {};
            state_ = {};
            refuse_configuration_ = false;
            reply_pending_ = false;
            stream_carry_ = 0;
            card_ = new_card();
        }
        try {
            plug();
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
        if (!wait_configured(kReplugWait)) return "ok";
        const std::string devnum = find_devnum(options_.serial);
        return devnum.empty() ? "ok" : "ok " + devnum;
    }
    if (device_fd_ < 0) return "error card 0 is unplugged";
    const int count = static_cast<int>(request.count);
    switch (request.verb) {
    case RequestVerb::Unplug:
        unplug();
        return "ok";
    case RequestVerb::Position: {
        Lock lock(mutex_);
        return "ok " + std::to_string(card_->stream_position() - stream_carry_);
    }
    case RequestVerb::Config: {
        Lock lock(mutex_);
        refuse_configuration_ = request.on;
        return "ok";
    }
    case RequestVerb::Short:
        return arm(request.endpoint, {FaultKind::Short, request.length}, count);
    case RequestVerb::Stall:
        return arm(request.endpoint, {FaultKind::Stall}, count);
    case RequestVerb::Corrupt:
        return arm(request.endpoint, {FaultKind::Corrupt}, count);
    default:
        return arm(request.endpoint, {FaultKind::Timeout}, count);
    }
}

}  // namespace korvane::usb_gadget
