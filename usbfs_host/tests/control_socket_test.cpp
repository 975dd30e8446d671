// SPDX-License-Identifier: MIT
// The host's control socket as its clients meet it: many clients at once, a
// bound on the request line and strict requests. Run through the host with
// one card. Every wait on the socket is bounded, so a host that stops
// answering fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "usbfs_host.h"

namespace {

constexpr int kReplyWaitMs = 5000;

// One client connection to the control socket.
class Client {
public:
    Client()
    {
        const char *path = std::getenv(usbfs_host::kControlEnv);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path ? path : "", sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    bool send(const std::string &bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next reply line without its newline; "<no reply>" when none comes
    // in time, "<closed>" when the host closed the connection first.
    std::string reply()
    {
        std::string line;
        char c;
        for (;;) {
            pollfd fds{fd_, POLLIN, 0};
            if (poll(&fds, 1, kReplyWaitMs) != 1) return "<no reply>";
            if (read(fd_, &c, 1) != 1) return line.empty() ? "<closed>" : line;
            if (c == '\n') return line;
            line += c;
        }
    }
    // True when the host closes the connection (after any pending bytes).
    bool closed_by_host()
    {
        char c;
        pollfd fds{fd_, POLLIN, 0};
        return poll(&fds, 1, kReplyWaitMs) == 1 && read(fd_, &c, 1) == 0;
    }

private:
    int fd_ = -1;
};

class ControlSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv(usbfs_host::kControlEnv)) GTEST_SKIP() << "run this through korvane_usbfs_host";
    }
};

TEST_F(ControlSocket, IdleClientsDoNotBlockTheOthers)
{
    Client silent;             // connects and says nothing
    Client halfway;            // sends half a request and stops
    ASSERT_TRUE(silent.connected() && halfway.connected());
    ASSERT_TRUE(halfway.send("posit"));

    Client busy;
    ASSERT_TRUE(busy.connected());
    ASSERT_TRUE(busy.send("position 0\n"));
    EXPECT_EQ(busy.reply().substr(0, 3), "ok ");
    // The client library's own connection gets through too.
    EXPECT_EQ(usbfs_host::control_request("position 0").substr(0, 3), "ok ");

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
    const std::string requests[] = {"unplug 0.5", "unplug 0 now", "unplug 0x0", "unplug -0",
                                    std::string("unplug 0\0", 9), "unplug"};
    for (const std::string &request : requests) {
        Client client;
        ASSERT_TRUE(client.send(request + "\n"));
        EXPECT_EQ(client.reply().substr(0, 6), "error ") << request;
    }
    EXPECT_EQ(usbfs_host::control_request("position 0").substr(0, 3), "ok ") << "card 0 is still there";
}

// Every request names its card: one the host never made (the one after the
// last, and beyond) is refused as such, whatever the verb, before the host
// looks at any slot; the card that is there stays plugged in.
TEST_F(ControlSocket, RequestsForACardBeyondTheLastAreRefused)
{
    const std::string verbs[] = {"position %", "unplug %", "config % on", "short % 83 1", "stall % 82",
                                 "timeout % 83", "replug %"};
    for (const char *card : {"1", "2", "999999999"}) {
        for (std::string request : verbs) {
            request.replace(request.find('%'), 1, card);
            EXPECT_EQ(usbfs_host::control_request(request), std::string("error no card ") + card) << request;
        }
    }
    EXPECT_EQ(usbfs_host::control_request("position 0").substr(0, 3), "ok ") << "card 0 is still there";
}

}  // namespace
