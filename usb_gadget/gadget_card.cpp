// SPDX-License-Identifier: MIT
#include "gadget_card.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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

namespace usb_gadget {
namespace {

using simcard::FaultKind;
using simcard::TransferFault;
using Lock = std::unique_lock<std::mutex>;

constexpr uint8_t kAddresses[3] = {KORVANE_ENDPOINT_WRITE, KORVANE_ENDPOINT_REPLY, KORVANE_ENDPOINT_DATA};
// A host on the same kernel configures a card within a second or two of its arrival.
constexpr std::chrono::seconds kReplugWait{10};
// After an endpoint's I/O fails (the host has gone or reset the card), until it is stopped.
constexpr std::chrono::milliseconds kIdleRetry{100};
constexpr size_t kMostControlData = 65535;

// The signal that interrupts an endpoint's blocking read or write: GadgetFS then withdraws the
// transfer (EINTR) and the thread acts on what changed. Its handler does nothing; installed
// without SA_RESTART so the call returns.
constexpr int kInterruptSignal = SIGUSR1;

void install_interrupt_handler()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        return sigaction(kInterruptSignal, &action, nullptr) == 0;
    }();
    (void)installed;
}

std::string read_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The device number a host on this kernel gave the card, or "" (another machine's host).
std::string find_devnum(const std::string &serial)
{
    const std::string root = "/sys/bus/usb/devices/";
    char vendor[8], product[8];
    std::snprintf(vendor, sizeof vendor, "%04x", KORVANE_VENDOR_ID);
    std::snprintf(product, sizeof product, "%04x", KORVANE_PRODUCT_ID);
    for (const std::string &name : folder_entries(root)) {
        const std::string device = root + name + "/";
        if (read_line(device + "idVendor") == vendor && read_line(device + "idProduct") == product &&
            read_line(device + "serial") == serial)
            return read_line(device + "devnum");
    }
    return {};
}

bool is_set_configuration(const simcard::SetupPacket &setup)
{
    return setup.request_type == 0 && setup.request == simcard::kSetConfiguration;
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
          simcard::UsbIdentity identity = simcard::korvane_card_identity(1);
          identity.serial = options_.serial;
          return identity;
      }()),
      ep0_buffer_(kMostControlData)
{
    for (size_t i = 0; i < 3; ++i) endpoints_[i].address = kAddresses[i];
    install_interrupt_handler();
    card_ = new_card();
    plug();
}

// A card at power-on, with the options' signal and pacing.
std::unique_ptr<simcard::CardModel> GadgetCard::new_card() const
{
    auto card = std::make_unique<simcard::CardModel>();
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
    const std::string &file = options_.device_file;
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
            for (const std::string &name : names) all += " " + name;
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

void GadgetCard::ep0_loop()
{
    usb_gadgetfs_event events[5];
    while (!ep0_stop_) {
        const ssize_t got = read(device_fd_, events, sizeof events);
        if (got < 0) {
            // EIDRM: the host gave up on the request being answered; its next one follows.
            if (errno != EINTR && errno != EIDRM) std::this_thread::sleep_for(kIdleRetry);
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i) {
            const usb_gadgetfs_event &event = events[i];
            if (event.type == GADGETFS_DISCONNECT) {
                configure(0);
            } else if (event.type == GADGETFS_SETUP && std::exchange(stale_setup_, false)) {
                finish_stale(event.u.setup);
            } else if (event.type == GADGETFS_SETUP) {
                const usb_ctrlrequest &ctrl = event.u.setup;
                handle_setup({ctrl.bRequestType, ctrl.bRequest, le16toh(ctrl.wValue), le16toh(ctrl.wIndex),
                    le16toh(ctrl.wLength)});
            }
        }
    }
    Lock lock(mutex_);
    ep0_running_ = false;
}

void GadgetCard::handle_setup(const simcard::SetupPacket &setup)
{
    const bool in = setup.request_type & 0x80;
    if (is_set_configuration(setup)) {
        // GadgetFS has checked the value; it lets no program stall this request. Refused, the
        // request goes unanswered and the host's times out, as it does with a card that will not
        // configure.
        bool refuse;
        {
            Lock lock(mutex_);
            refuse = refuse_configuration_;
        }
        if (refuse) {
            leave_unanswered(setup, kSetConfigurationSilence);
            return;
        }
        configure(static_cast<uint8_t>(setup.value));
        acknowledge();  // the status stage, once the endpoints are ready
        return;
    }
    TransferFault fault;
    {
        Lock lock(mutex_);
        fault = faults_.take(0);
    }
    uint8_t *data = ep0_buffer_.data();
    simcard::SetupPacket asked = setup;
    const bool data_out = !in && setup.length > 0;
    if (data_out) {
        // GadgetFS has taken an OUT data stage, and the host its status, before the program sees
        // the request: it can be neither stalled nor left unanswered, so such a fault waits for
        // the next request.
        const ssize_t got = read(device_fd_, data, setup.length);
        if (got < 0) return;
        asked.length = static_cast<uint16_t>(got);
        if (fault.kind == FaultKind::Stall || fault.kind == FaultKind::Timeout) {
            Lock lock(mutex_);
            faults_.arm(0, fault);
            fault = {};
        }
    }
    int result;
    {
        Lock lock(mutex_);
        result = simcard::device_control_with_fault(descriptors_, state_, card_.get(), asked, fault, data);
        // SET_INTERFACE resets the interface's endpoints, CLEAR_FEATURE one: the endpoints' own
        // threads clear their halts (an ioctl would wait for their transfers).
        const bool standard_out = (setup.request_type & 0xE0) == 0 && !in && result == 0;
        if (standard_out && setup.request == simcard::kSetInterface)
            for (Endpoint &endpoint : endpoints_) endpoint.clear_halt = true;
        if (standard_out && setup.request == simcard::kClearFeature)
            if (Endpoint *endpoint = endpoint_at(static_cast<uint8_t>(setup.index))) endpoint->clear_halt = true;
        if (standard_out && setup.request == simcard::kSetFeature)
            faults_.arm(static_cast<uint8_t>(setup.index), {FaultKind::Stall});
        for (Endpoint &endpoint : endpoints_)
            if (endpoint.clear_halt) interrupt(endpoint);
    }
    changed_.notify_all();
    if (result == simcard::kNoAnswer) {
        leave_unanswered(setup, kSilence);
        return;
    }
    if (result < 0 && !data_out)
        stall_ep0(in);
    else if (in)
        end_request([&] { return write(device_fd_, data, static_cast<size_t>(result)); });
    else if (!data_out)
        acknowledge();
}

// A "wrong direction" call stalls endpoint 0: a read for an IN request, a write for an OUT one.
void GadgetCard::stall_ep0(bool in)
{
    uint8_t byte = 0;
    end_request([&] { return in ? read(device_fd_, &byte, 0) : write(device_fd_, &byte, 0); });
}

void GadgetCard::acknowledge()
{
    end_request([&] { return read(device_fd_, nullptr, 0); });
}

// Ends the pending request with `call` (a stall, an acknowledgement or the data stage). Should the
// host have sent another request meanwhile (EIDRM: it gave up on this one), GadgetFS has made that
// one pending: it is ended unseen (a stall if IN, an acknowledgement if OUT) and its event, read
// next, is stale.
template <typename Call>
void GadgetCard::end_request(Call call)
{
    if (call() >= 0 || errno != EIDRM) return;
    while (read(device_fd_, nullptr, 0) < 0 && errno == EIDRM) {}
    stale_setup_ = true;
}

// GadgetFS gives the next event only once the request is answered, and reading for it answers
// with a stall. So the request gets no answer for `silence`, longer than the host's timeout, and
// then a stall (SET_CONFIGURATION, which cannot be stalled, a late acknowledgement) for a host
// that has given up. Should the host send a request meanwhile (its timeout was shorter), GadgetFS
// has made that one the pending request: it is ended (a stall if IN, an acknowledgement if OUT),
// and its event, read next, is stale.
void GadgetCard::leave_unanswered(const simcard::SetupPacket &setup, std::chrono::milliseconds silence)
{
    pollfd next{device_fd_, 0, 0};  // POLLHUP: another request came
    const int ready = poll(&next, 1, static_cast<int>(silence.count()));
    if (ready < 0) return;  // interrupted: the card is being unplugged, which ends the request
    if (ready > 0 && (next.revents & POLLHUP)) {
        // The newer request: ended unseen.
        while (read(device_fd_, nullptr, 0) < 0 && errno == EIDRM) {}
        stale_setup_ = true;
    } else if (is_set_configuration(setup)) {
        acknowledge();
    } else {
        stall_ep0(setup.request_type & 0x80);
    }
}

// A request ended unseen: its event puts GadgetFS back into the request, and a read ends it again
// (for an IN request a stall, for an OUT one an acknowledgement, as before). An OUT request still acts on the card, a SET_CONFIGURATION on the
// endpoints: the host has had its acknowledgement.
void GadgetCard::finish_stale(const usb_ctrlrequest &ctrl)
{
    const simcard::SetupPacket setup{
        ctrl.bRequestType, ctrl.bRequest, le16toh(ctrl.wValue), le16toh(ctrl.wIndex), le16toh(ctrl.wLength)};
    // The call first: a request the host sends while the endpoints restart finds none pending.
    acknowledge();
    if (is_set_configuration(setup)) {
        configure(static_cast<uint8_t>(setup.value));
    } else if (!(setup.request_type & 0x80) && setup.length == 0) {
        Lock lock(mutex_);
        simcard::device_control(descriptors_, state_, card_.get(), setup, nullptr);
    }
}

void GadgetCard::configure(uint8_t value)
{
    stop_endpoints();
    {
        Lock lock(mutex_);
        state_.configuration = value;
        state_.clear_halts();
    }
    if (value != 0) start_endpoints();
    {
        Lock lock(mutex_);
        configured_ = value != 0;
    }
    changed_.notify_all();
}

void GadgetCard::start_endpoints()
{
    for (Endpoint &endpoint : endpoints_) {
        endpoint.fd = open(endpoint.file.c_str(), O_RDWR | O_CLOEXEC);
        const std::vector<uint8_t> bytes = endpoint_file_bytes(descriptors_, endpoint.address);
        if (endpoint.fd < 0 || write(endpoint.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::fprintf(stderr, "korvane-gadget: cannot configure endpoint 0x%02x on %s: %s\n", endpoint.address,
                endpoint.file.c_str(), std::strerror(errno));
            if (endpoint.fd >= 0) close(endpoint.fd);
            endpoint.fd = -1;
            continue;
        }
        Lock lock(mutex_);
        endpoint.stop = false;
        endpoint.poked = false;
        endpoint.clear_halt = false;
        endpoint.running = true;
        endpoint.thread = std::thread([this, &endpoint] {
            if (endpoint.address & 0x80)
                in_loop(endpoint);
            else
                out_loop(endpoint);
            Lock lock(mutex_);
            endpoint.running = false;
        });
    }
}

void GadgetCard::stop_endpoints()
{
    for (Endpoint &endpoint : endpoints_) {
        if (!endpoint.thread.joinable()) continue;
        {
            Lock lock(mutex_);
            endpoint.stop = true;
        }
        changed_.notify_all();
        for (;;) {
            {
                Lock lock(mutex_);
                if (!endpoint.running) break;
                pthread_kill(endpoint.thread.native_handle(), kInterruptSignal);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        endpoint.thread.join();
        // Closing the file disables the endpoint; the next configuration opens it afresh.
        close(endpoint.fd);
        endpoint.fd = -1;
    }
}

void GadgetCard::interrupt(Endpoint &endpoint)
{
    endpoint.poked = true;
    if (endpoint.running) pthread_kill(endpoint.thread.native_handle(), kInterruptSignal);
}

bool GadgetCard::wait_stop(Endpoint &endpoint, std::chrono::milliseconds limit)
{
    Lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return endpoint.stop; });
}

GadgetCard::Endpoint *GadgetCard::endpoint_at(uint8_t address)
{
    for (Endpoint &endpoint : endpoints_)
        if (endpoint.address == address) return &endpoint;
    return nullptr;
}

// 0x83 streams the card's samples; 0x82 sends the card's answer to each message. A transfer
// interrupted before the host took it keeps its bytes for the next one, so the stream stays
// whole: 0x83's bytes live in stream_buffer_ across configurations, and position counts them out.
void GadgetCard::in_loop(Endpoint &endpoint)
{
    const bool stream = endpoint.address == KORVANE_ENDPOINT_DATA;
    uint8_t reply[KORVANE_FRAME_SIZE];
    size_t reply_have = 0;
    uint8_t *const buffer = stream ? stream_buffer_ : reply;
    size_t &have = stream ? stream_carry_ : reply_have;  // under mutex_
    const size_t capacity = stream ? KORVANE_BLOCK_SIZE : KORVANE_FRAME_SIZE;
    TransferFault unseen;  // see keep_unseen
    for (;;) {
        TransferFault fault;
        bool clear_halt;
        size_t want;
        {
            Lock lock(mutex_);
            // 0x82 waits for a message; a stall or a silence acts at once, message or not.
            changed_.wait(lock, [&] {
                const FaultKind next = faults_.next(endpoint.address).kind;
                return endpoint.stop || stream || have > 0 || reply_pending_ || next == FaultKind::Stall ||
                       next == FaultKind::Timeout || endpoint.clear_halt;
            });
            if (endpoint.stop) break;
            endpoint.poked = false;
            clear_halt = std::exchange(endpoint.clear_halt, false);
            fault = faults_.take(endpoint.address);
            if (fault.kind != FaultKind::None) unseen = fault;
            want = fault.moved(capacity);
            if (!stream && have == 0 && fault.kind != FaultKind::Stall && fault.kind != FaultKind::Timeout) {
                const int got = card_->bulk_in(endpoint.address, buffer, want);
                reply_pending_ = false;
                if (got <= 0) continue;
                have = static_cast<size_t>(got);
            }
        }
        if (clear_halt) ioctl(endpoint.fd, GADGETFS_CLEAR_HALT);
        if (fault.kind == FaultKind::Stall) {
            // A "wrong direction" read halts an IN endpoint, until the host clears the halt.
            (void)!read(endpoint.fd, buffer, 0);
            continue;
        }
        if (fault.kind == FaultKind::Timeout) {
            if (wait_stop(endpoint, kSilence)) break;
            unseen = {};
            continue;
        }
        size_t ready;
        {
            Lock lock(mutex_);
            ready = have;
        }
        if (stream && ready < want) {
            const int got = card_->bulk_in(endpoint.address, buffer + ready, want - ready);  // paced
            if (got > 0) ready += static_cast<size_t>(got);
            Lock lock(mutex_);
            have = ready;
        }
        const size_t send = std::min(ready, want);
        if (send == 0 && fault.kind != FaultKind::Short) continue;
        const bool corrupt = fault.kind == FaultKind::Corrupt && send > 0;
        if (corrupt) buffer[send - 1] ^= 0xFF;
        const ssize_t wrote = write(endpoint.fd, buffer, send);
        if (corrupt) buffer[send - 1] ^= 0xFF;
        if (wrote >= 0) {
            unseen = {};  // the host has taken a transfer: it met the halt, or took this one
            Lock lock(mutex_);
            std::memmove(buffer, buffer + wrote, have - static_cast<size_t>(wrote));
            have -= static_cast<size_t>(wrote);
        } else if (errno == EINTR) {
            // Withdrawn before the host took it. A newer message replaces an answer not yet taken.
            Lock lock(mutex_);
            if (!stream && reply_pending_) have = 0;
            if (endpoint.stop) break;
        } else if (wait_stop(endpoint, kIdleRetry)) {
            break;
        }
    }
    keep_unseen(endpoint, unseen);
}

// A fault taken but not yet seen by the host (a halt the host has not met, a silence not over, a
// transfer withdrawn) goes back to the table when the endpoint stops: a host that opens the card
// sets its configuration again, which restarts the endpoints, and the fault is still for its next
// transfer.
void GadgetCard::keep_unseen(Endpoint &endpoint, const TransferFault &unseen)
{
    Lock lock(mutex_);
    if (unseen.kind != FaultKind::None) faults_.give_back(endpoint.address, unseen);
}

// 0x02 takes the host's messages to the card, and tells 0x82 that an answer is there.
void GadgetCard::out_loop(Endpoint &endpoint)
{
    uint8_t buffer[KORVANE_BLOCK_SIZE];
    TransferFault unseen;  // see keep_unseen
    for (;;) {
        TransferFault fault;
        bool clear_halt;
        {
            Lock lock(mutex_);
            if (endpoint.stop) break;
            endpoint.poked = false;
            clear_halt = std::exchange(endpoint.clear_halt, false);
            fault = faults_.take(endpoint.address);
            if (fault.kind != FaultKind::None) unseen = fault;
        }
        if (clear_halt) ioctl(endpoint.fd, GADGETFS_CLEAR_HALT);
        if (fault.kind == FaultKind::Stall) {
            // A "wrong direction" write halts an OUT endpoint.
            (void)!write(endpoint.fd, buffer, 0);
            continue;
        }
        if (fault.kind == FaultKind::Timeout) {
            // No read waiting: the host's write is not taken until the silence ends.
            if (wait_stop(endpoint, kSilence)) break;
            unseen = {};
            continue;
        }
        const ssize_t got = read(endpoint.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno != EINTR && wait_stop(endpoint, kIdleRetry)) break;
            continue;
        }
        unseen = {};  // the host's write came: it met the halt, or this is it
        // USB lets no device shorten an OUT transfer: under a short fault the host's write
        // completes whole and the card keeps only the first bytes.
        const size_t keep = fault.moved(static_cast<size_t>(got));
        {
            Lock lock(mutex_);
            simcard::transfer_with_fault(
                fault, false, buffer, keep, [&] { return card_->bulk_out(endpoint.address, buffer, keep); });
            if (keep > 0) {
                reply_pending_ = true;
                interrupt(*endpoint_at(KORVANE_ENDPOINT_REPLY));
            }
        }
        changed_.notify_all();
    }
    keep_unseen(endpoint, unseen);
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
        if (Endpoint *target = endpoint_at(endpoint)) interrupt(*target);
    }
    changed_.notify_all();
    return "ok";
}

std::string GadgetCard::execute(const std::string &line)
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
        } catch (const std::exception &e) {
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

}  // namespace usb_gadget
