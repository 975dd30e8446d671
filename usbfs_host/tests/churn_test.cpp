// SPDX-License-Identifier: MIT
// The host under churn, through Debian's libusb 0.1: replugs and unplugs
// sent back to back, and unplugs while programs keep opening the card. Run
// through the host with one card; the host is this test's parent.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <linux/usbdevice_fs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control_connection.h"
#include "usbfs_host.h"

extern char** environ;

namespace {

using korvane::usbfs_host::testing::Client;

// The host's open descriptors, and how many of them are listening sockets.
struct Descriptors {
    int open = 0;
    int listening = 0;
};

Descriptors host_descriptors()
{
    const std::string folder = "/proc/" + std::to_string(getppid()) + "/fd";
    std::set<std::string> sockets;
    Descriptors counted;
    if (DIR* fds = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            ++counted.open;
            char target[64];
            const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n > 0) sockets.insert(std::string(target, static_cast<size_t>(n)));
        }
        closedir(fds);
    }
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned long flags = 0, inode = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %lx %*s %*s %lu", &flags, &inode) == 2 && (flags & 0x10000) &&
            sockets.count("socket:[" + std::to_string(inode) + "]"))
            ++counted.listening;
    }
    return counted;
}

// The host's descriptors once they hold still: a figure that two samples
// 50 ms apart agree on (the host may be about to close a connection it has
// finished with), the last sample after 2 s.
Descriptors settled_host_descriptors()
{
    Descriptors last = host_descriptors();
    for (int tries = 0; tries < 40; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Descriptors now = host_descriptors();
        if (now.open == last.open && now.listening == last.listening) break;
        last = now;
    }
    return last;
}

class UnderHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv(korvane::usbfs_host::kControlEnv)) GTEST_SKIP() << "run this through korvane_usbfs_host";
    }
};

using Churn = UnderHost;

// A raw connection to a device node's socket in umockdev's wire format
// (three unsigned longs a message).
class RawNodeConnection {
public:
    explicit RawNodeConnection(const std::string& devnode)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(
            address.sun_path, sizeof address.sun_path, "%s/ioctl%s", std::getenv("UMOCKDEV_DIR"), devnode.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawNodeConnection()
    {
        if (fd_ >= 0) close(fd_);
    }
    RawNodeConnection(const RawNodeConnection&) = delete;
    RawNodeConnection& operator=(const RawNodeConnection&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send_words(unsigned long a, unsigned long b, unsigned long c)
    {
        const unsigned long words[3] = {a, b, c};
        return send_bytes(words, sizeof words);
    }
    bool send_bytes(const void* bytes, size_t length)
    {
        return ::send(fd_, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    // The next message, or false when none comes within `wait_ms`.
    bool receive_words(unsigned long (&words)[3], int wait_ms = korvane::usbfs_host::testing::kReplyWaitMs)
    {
        size_t got = 0;
        auto* bytes = reinterpret_cast<char*>(words);
        while (got < sizeof words) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, wait_ms) != 1) return false;
            const ssize_t n = recv(fd_, bytes + got, sizeof words - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // Whether the connection was reset (refused after it was queued).
    bool reset() const
    {
        pollfd ready{fd_, POLLIN, 0};
        char byte;
        return poll(&ready, 1, 0) == 1 && recv(fd_, &byte, 1, 0) < 0 && errno == ECONNRESET;
    }

private:
    int fd_ = -1;
};

// Connections made to a card's node just before it is unplugged (programs
// that opened it a moment earlier) wait in its socket's queue. The unplug
// lets umockdev accept every one before the socket goes: none is reset,
// which umockdev's preload answers by aborting its program. To hold the
// connections in the queue, umockdev's worker is kept waiting first: a raw
// client asks the root hub an ioctl and does not yet answer the worker's
// request for the argument's memory.
TEST_F(Churn, ConnectionsQueuedAtAnUnplugAreAcceptedNotReset)
{
    constexpr int kQueued = 6;
    Client client;
    ASSERT_TRUE(client.send("unplug 0\n"));
    ASSERT_EQ(client.reply(), "ok");
    ASSERT_TRUE(client.send("replug 0\n"));
    const std::string replugged = client.reply();
    ASSERT_EQ(replugged.substr(0, 3), "ok ") << replugged;
    char card[32];
    std::snprintf(card, sizeof card, "/dev/bus/usb/001/%03d", std::atoi(replugged.c_str() + 3));

    RawNodeConnection hub("/dev/bus/usb/001/001");
    constexpr unsigned long kIoctl = 1, kReadMemory = 5, kSomeAddress = 0x1000;
    ASSERT_TRUE(hub.connected() && hub.send_words(kIoctl, USBDEVFS_CONNECTINFO, kSomeAddress));
    unsigned long asked[3] = {};
    ASSERT_TRUE(hub.receive_words(asked)) << "the worker did not ask for the argument";
    ASSERT_EQ(asked[0], kReadMemory);

    std::vector<std::unique_ptr<RawNodeConnection>> queued;
    for (int i = 0; i < kQueued; ++i) {
        queued.push_back(std::make_unique<RawNodeConnection>(card));
        ASSERT_TRUE(queued.back()->connected()) << "connection " << i;
    }
    ASSERT_TRUE(client.send("unplug 0\n"));
    // The unplug runs until it needs the worker: a socket that goes without
    // the worker's turn has gone within the second.
    const std::string socket_path = std::string(std::getenv("UMOCKDEV_DIR")) + "/ioctl" + card;
    for (int waited = 0; waited < 100 && access(socket_path.c_str(), F_OK) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The worker goes on: the hub's argument, then its answer.
    std::vector<char> memory(asked[2]);
    ASSERT_TRUE(hub.send_bytes(memory.data(), memory.size()));
    EXPECT_EQ(client.reply(), "ok");
    int reset = 0;
    for (const auto& connection : queued) reset += connection->reset();
    EXPECT_EQ(reset, 0) << "of " << kQueued << " connections queued at the unplug";
    ASSERT_TRUE(client.send("replug 0\n"));
    EXPECT_EQ(client.reply().substr(0, 3), "ok ");
}

// A replug and an unplug in one write, again and again: each detach comes
// right after its attach, before umockdev's worker has run, and the host
// ends with the descriptors it started with.
TEST_F(Churn, PipelinedReplugAndUnplugLeaveNoSocketBehind)
{
    constexpr int kCycles = 500;
    Client client;
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("unplug 0\n"));  // answered: the host has accepted the connection
    ASSERT_EQ(client.reply(), "ok");
    const Descriptors before = settled_host_descriptors();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(client.send("replug 0\nunplug 0\n"));
        const std::string replugged = client.reply();
        ASSERT_EQ(replugged.substr(0, 3), "ok ") << "cycle " << cycle << ": " << replugged;
        ASSERT_EQ(client.reply(), "ok") << "cycle " << cycle;
    }
    const Descriptors after = settled_host_descriptors();
    std::printf("%d pipelined replug+unplug cycles: host descriptors %d -> %d, listening sockets %d -> %d\n", kCycles,
        before.open, after.open, before.listening, after.listening);
    EXPECT_EQ(after.listening, before.listening);
    EXPECT_EQ(after.open, before.open);
    ASSERT_TRUE(client.send("replug 0\n"));
    EXPECT_EQ(client.reply().substr(0, 3), "ok ");
}

// Two clients unplug and replug three cards at random, several requests in
// each write: every request gets its answer and the host ends with the
// descriptors it started with. Run with --cards 3.
TEST_F(Churn, RandomCyclingOfSeveralCardsLeavesNoSocketBehind)
{
    const int cards = std::atoi(std::getenv(korvane::usbfs_host::kCardsEnv));
    if (cards < 2) GTEST_SKIP() << "run with --cards 3";
    constexpr int kWrites = 300;
    const Descriptors before = settled_host_descriptors();
    auto cycle = [cards](unsigned seed, std::string& failure) {
        Client client;
        if (!client.connected()) return void(failure = "cannot connect");
        std::mt19937 random(seed);
        for (int write = 0; write < kWrites && failure.empty(); ++write) {
            std::string requests;
            const int count = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < count; ++i)
                requests += std::string(random() % 2 ? "replug " : "unplug ") + std::to_string(random() % cards) + "\n";
            if (!client.send(requests)) return void(failure = "cannot send");
            for (int i = 0; i < count; ++i) {
                const std::string reply = client.reply();
                // ok, ok DEVNUM, or the card was already in the state asked for
                if (reply != "ok" && reply.compare(0, 3, "ok ") != 0 &&
                    reply.find(" is plugged in") == std::string::npos &&
                    reply.find(" is unplugged") == std::string::npos)
                    failure = "write " + std::to_string(write) + ": " + reply;
            }
        }
    };
    std::string failures[2];
    std::thread other(cycle, 2u, std::ref(failures[1]));
    cycle(1u, failures[0]);
    other.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    for (int card = 0; card < cards; ++card) korvane::usbfs_host::control_request("replug " + std::to_string(card));
    const Descriptors after = settled_host_descriptors();
    std::printf("2 clients x %d random writes on %d cards: host descriptors %d -> %d, listening sockets %d -> %d\n",
        kWrites, cards, before.open, after.open, before.listening, after.listening);
    EXPECT_EQ(after.listening, before.listening);
    EXPECT_EQ(after.open, before.open);
}

// Programs that find and open the card while it is unplugged and replugged
// fast: each ends as on hardware, none is killed by a signal. The tool's
// endings: 0 it found and used the card, 1 it lost it during a transfer,
// 3 it found none, 4 it found one at the scan that was gone by the open.
TEST_F(Churn, UnplugsWhileProgramsPollAbortNone)
{
    const char* korvane = std::getenv("KORVANE_TEST_KORVANE");
    if (!korvane) GTEST_SKIP() << "KORVANE_TEST_KORVANE names the korvane tool";
    constexpr int kCycles = 300;
    // korvane info opens and closes the card; korvane read keeps it open
    // for a few hundred reads.
    const std::vector<std::vector<std::string>> commands = {
        {korvane, "info"}, {korvane, "info"}, {korvane, "read", "--blocks", "200", "-o", "/dev/null"}};

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<std::string, int> endings;  // "exit N" or "signal N": how many runs ended so
    std::vector<std::thread> pollers;
    for (const std::vector<std::string>& command : commands) {
        pollers.emplace_back([&, command] {
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            while (!stop) {
                pid_t pid;
                if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) break;
                int status = 0;
                waitpid(pid, &status, 0);
                const std::string ending = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                               : "exit " + std::to_string(WEXITSTATUS(status));
                std::lock_guard lock(mutex);
                ++endings[ending];
            }
            posix_spawn_file_actions_destroy(&quiet);
        });
    }
    Client client;
    ASSERT_TRUE(client.connected());
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(client.send("unplug 0\n"));
        ASSERT_EQ(client.reply(), "ok") << "cycle " << cycle;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(client.send("replug 0\n"));
        ASSERT_EQ(client.reply().substr(0, 3), "ok ") << "cycle " << cycle;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (std::thread& poller : pollers) poller.join();

    int runs = 0;
    std::string summary;
    for (const auto& [ending, count] : endings) {
        runs += count;
        summary += " " + ending + ": " + std::to_string(count);
        EXPECT_TRUE(ending == "exit 0" || ending == "exit 1" || ending == "exit 3" || ending == "exit 4")
            << count << " runs ended with " << ending;
    }
    std::printf("%d unplug/replug cycles, %d runs of the tool;%s\n", kCycles, runs, summary.c_str());
    EXPECT_GT(runs, 0);
}

}  // namespace
