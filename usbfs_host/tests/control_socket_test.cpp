// SPDX-License-Identifier: MIT
// The host's control socket as its clients meet it: many clients at once, a
// bound on the request line and strict requests. Run through the host with
// one card. Every wait on the socket is bounded, so a host that stops
// answering fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_connection.h"
#include "usbfs_host.h"

namespace {

using korvane::usbfs_host::testing::Client;

class ControlSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv(korvane::usbfs_host::kControlEnv)) GTEST_SKIP() << "run this through korvane_usbfs_host";
    }
};

// The host's descriptors in use and its CPU time (user and system, in clock ticks).
int open_descriptors(pid_t pid)
{
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder) return -1;
    int count = 0;
    while (const dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
    closedir(folder);
    return count;
}

long cpu_ticks(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command's name
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;  // fields 3 .. 13
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// A host out of descriptors cannot accept the clients waiting on its
// socket: it waits for a descriptor instead of polling a listener that
// stays readable, and serves again once there is one. The bound on its CPU
// time is loose (a quarter of the second); the server spinning on the
// listener takes all of it.
TEST_F(ControlSocket, OutOfDescriptorsTheServerWaitsInsteadOfSpinning)
{
    const pid_t host = getppid();
    rlimit old{};
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, nullptr, &old), 0);
    const int in_use = open_descriptors(host);
    ASSERT_GT(in_use, 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(in_use + 2);
    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connected()) << "client " << i;
    }
    ASSERT_TRUE(clients.back()->send("position 0\n"));
    EXPECT_EQ(clients.back()->reply(500), "<no reply>") << "the host accepted past its descriptor limit";

    const long before = cpu_ticks(host);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = cpu_ticks(host) - before;
    const long per_second = sysconf(_SC_CLK_TCK);
    EXPECT_LT(used, per_second / 4) << "the host used " << used << " of " << per_second << " ticks in a second";

    ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, &old, nullptr), 0);
    EXPECT_EQ(clients.back()->reply().substr(0, 3), "ok ") << "the waiting client is served once there is room";
}

TEST_F(ControlSocket, IdleClientsDoNotBlockTheOthers)
{
    Client silent;   // connects and says nothing
    Client halfway;  // sends half a request and stops
    ASSERT_TRUE(silent.connected() && halfway.connected());
    ASSERT_TRUE(halfway.send("posit"));

    Client busy;
    ASSERT_TRUE(busy.connected());
    ASSERT_TRUE(busy.send("position 0\n"));
    EXPECT_EQ(busy.reply().substr(0, 3), "ok ");
    // The client library's own connection gets through too.
    EXPECT_EQ(korvane::usbfs_host::control_request("position 0").substr(0, 3), "ok ");

    // The half request is still whole when its end comes.
    ASSERT_TRUE(halfway.send("ion 0\n"));
    EXPECT_EQ(halfway.reply().substr(0, 3), "ok ");
}

TEST_F(ControlSocket, OneConnectionCarriesManyRequestsInOneWrite)
{
    Client client;
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("position 0\nconfig 0 off\nposition 1\n"));
    EXPECT_EQ(client.reply().substr(0, 3), "ok ");
    EXPECT_EQ(client.reply(), "ok");
    EXPECT_EQ(client.reply(), "error no card 1");
}

TEST_F(ControlSocket, OverlongLineGetsAnErrorAndTheConnectionEnds)
{
    Client client;
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("position " + std::string(5000, '0')));
    EXPECT_EQ(client.reply().substr(0, 6), "error ");
    EXPECT_TRUE(client.closed_by_host());

    // The longest line allowed is still read: 4096 bytes before its newline.
    Client longest;
    ASSERT_TRUE(longest.send("position 0" + std::string(4096 - 10, ' ') + "\n"));
    EXPECT_EQ(longest.reply().substr(0, 6), "error ") << "trailing blanks are refused, but answered";
    ASSERT_TRUE(longest.send("position 0\n"));
    EXPECT_EQ(longest.reply().substr(0, 3), "ok ");
}

// Malformed requests are answered with an error and change nothing: the
// card is still plugged in afterwards.
TEST_F(ControlSocket, MalformedRequestsAreRefused)
{
    const std::string requests[] = {
        "unplug 0.5", "unplug 0 now", "unplug 0x0", "unplug -0", std::string("unplug 0\0", 9), "unplug"};
    for (const std::string& request : requests) {
        Client client;
        ASSERT_TRUE(client.send(request + "\n"));
        EXPECT_EQ(client.reply().substr(0, 6), "error ") << request;
    }
    EXPECT_EQ(korvane::usbfs_host::control_request("position 0").substr(0, 3), "ok ") << "card 0 is still there";
}

// Run with the host's --idle-limit at KORVANE_TEST_IDLE_LIMIT seconds.
// 70 clients that send nothing: the first 64 hold every place the host
// serves, each one past them is told so at once, and once the limit has
// passed the idle ones are gone and a real client is served.
TEST(ControlSocketLimits, IdleClientsAreDroppedAndTheClientsPastTheCapAreToldAtOnce)
{
    const char* limit_text = std::getenv("KORVANE_TEST_IDLE_LIMIT");
    if (!std::getenv(korvane::usbfs_host::kControlEnv) || !limit_text)
        GTEST_SKIP() << "run this through korvane_usbfs_host --idle-limit $KORVANE_TEST_IDLE_LIMIT";
    using Clock = std::chrono::steady_clock;
    const auto limit =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::atof(limit_text)));
    constexpr int kIdle = 70;
    constexpr int kServed = 64;
    constexpr int kAtOnceMs = 500;

    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<Client>());
        ASSERT_TRUE(idle.back()->connected()) << "client " << i;
    }
    for (int i = kServed; i < kIdle; ++i)
        EXPECT_EQ(idle[i]->reply(kAtOnceMs), "error too many connections (64)") << "client " << i;
    EXPECT_FALSE(idle[0]->closed_by_host(0)) << "dropped before its time";

    std::this_thread::sleep_until(start + limit + std::chrono::milliseconds(50));
    Client real;
    ASSERT_TRUE(real.send("position 0\n"));
    EXPECT_EQ(real.reply(1000).substr(0, 3), "ok ");
    const auto served_after = Clock::now() - (start + limit);
    EXPECT_LT(served_after, std::chrono::seconds(1));
    for (int i = 0; i < kServed; ++i) EXPECT_TRUE(idle[i]->closed_by_host(0)) << "idle client " << i << " kept";
    std::printf("idle limit %.3f s: a real client was served %.3f s after it\n",
        std::chrono::duration<double>(limit).count(), std::chrono::duration<double>(served_after).count());
}

// Every request names its card: one the host never made (the one after the
// last, and beyond) is refused as such, whatever the verb, before the host
// looks at any slot; the card that is there stays plugged in.
TEST_F(ControlSocket, RequestsForACardBeyondTheLastAreRefused)
{
    const std::string verbs[] = {
        "position %", "unplug %", "config % on", "short % 83 1", "stall % 82", "timeout % 83", "replug %"};
    for (const char* card : {"1", "2", "999999999"}) {
        for (std::string request : verbs) {
            request.replace(request.find('%'), 1, card);
            EXPECT_EQ(korvane::usbfs_host::control_request(request), std::string("error no card ") + card) << request;
        }
    }
    EXPECT_EQ(korvane::usbfs_host::control_request("position 0").substr(0, 3), "ok ") << "card 0 is still there";
}

}  // namespace
