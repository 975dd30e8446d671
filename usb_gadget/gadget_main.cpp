// SPDX-License-Identifier: MIT
// korvane_gadget, installed as korvane-gadget (korvane-gadget.1): the simulated card as a
// GadgetFS device on a USB device controller.
//
//   korvane_gadget [--udc NAME] [--serial SERIAL] [--pattern counter|sine] [--pacing]
//                  [--idle-limit SECONDS] [-- COMMAND [ARG...]]
//   korvane_gadget --help | --version
//
// It plugs the card in, serves the control channel (usbfs_host.h's grammar; the card is card 0)
// on a socket in a private folder, and either runs COMMAND (KORVANE_USBFS_CONTROL names the
// socket; the exit status is COMMAND's) or serves until SIGINT, SIGTERM or SIGHUP (exit 0). It
// exits 125 with one line on standard error when the card cannot be plugged in, and 2 on a usage
// error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "control_server.h"
#include "gadget_card.h"
#include "simulator_options.h"
#include "usbfs_host.h"

extern char** environ;

namespace {

const char* program_name = "korvane-gadget";
constexpr const char* kUdcClass = "/sys/class/udc";
// A host on the same kernel (dummy_hcd) configures the card within a few seconds, under TCG too.
constexpr std::chrono::seconds kConfigureWait{20};

void usage(FILE* to)
{
    std::fprintf(to,
        "usage: %s [--udc NAME] [--serial SERIAL] [--pattern counter|sine] [--pacing]\n"
        "       %*s [--idle-limit SECONDS] [-- COMMAND [ARG...]]\n"
        "       %s --help | --version\n",
        program_name, static_cast<int>(std::strlen(program_name)), "", program_name);
}

void help()
{
    usage(stdout);
    std::printf("\nPlugs a simulated Korvane card (USB 0426:1000) into a USB device controller through GadgetFS:\n"
                "a host on the controller's bus (dummy_hcd's own, or the PC at a board's device port) sees\n"
                "it as hardware. Runs COMMAND, or serves until stopped by SIGINT, SIGTERM or SIGHUP.\n"
                "Needs root, the controller's driver and gadgetfs mounted (mount -t gadgetfs gadgetfs /dev/gadget).\n"
                "\n"
                "  --udc NAME         the controller, as in /sys/class/udc (default: the only free one)\n"
                "  --serial SERIAL    the card's serial number string (default KV000001)\n"
                "  --pattern KIND     channel three's signal: sine (default) or counter\n"
                "  --pacing           deliver blocks at USB 2.0 high-speed pace\n"
                "  --idle-limit S     drop a control client that sends no whole line for S seconds (default 10)\n"
                "  --help             show this help and exit\n"
                "  --version          show the version and exit\n"
                "\nThe control socket is $KORVANE_USBFS_CONTROL for COMMAND, and is named on standard error;\n"
                "its folder is mode 0700 and the socket 0600, whatever the umask. The exit status is\n"
                "COMMAND's (128 + the signal if it was killed).\n");
}

// A serial is printable ASCII, at most 126 characters (a string descriptor's 254 bytes).
bool valid_serial(const std::string& serial)
{
    if (serial.empty() || serial.size() > 126) return false;
    for (char c : serial)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string read_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The first mount of a file system of `type`, or "".
std::string mount_of(const std::string& type)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device, folder, fs, rest;
    while (mounts >> device >> folder >> fs && std::getline(mounts, rest))
        if (fs == type) return folder;
    return {};
}

bool file_system_known(const std::string& type)
{
    std::ifstream known("/proc/filesystems");
    std::string line;
    while (std::getline(known, line))
        if (line.size() >= type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0 &&
            (line.size() == type.size() || line[line.size() - type.size() - 1] == '\t'))
            return true;
    return false;
}

bool serves(const std::string& mount, const std::string& udc);

// The controller to use: `asked`, or the only free one (of several, the one the gadgetfs mount
// serves); throws with the line to say.
std::string choose_udc(const std::string& asked, const std::string& mount)
{
    namespace fs = std::filesystem;
    std::vector<std::string> all, free;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(kUdcClass, error)) {
        const std::string name = entry.path().filename();
        all.push_back(name);
        // "function" names the gadget driver bound to the controller; empty when free.
        if (read_line(entry.path() / "function").empty()) free.push_back(name);
    }
    if (all.empty())
        throw std::runtime_error(
            "no USB device controller in /sys/class/udc: load one (modprobe dummy_hcd, or the board's)");
    if (!asked.empty()) {
        if (std::find(all.begin(), all.end(), asked) == all.end())
            throw std::runtime_error("no USB device controller " + asked + " in /sys/class/udc");
        if (std::find(free.begin(), free.end(), asked) == free.end())
            throw std::runtime_error("USB device controller " + asked + " is bound to another gadget");
        return asked;
    }
    if (free.empty()) throw std::runtime_error("no free USB device controller: every one is bound to a gadget");
    if (free.size() > 1 && !mount.empty()) {
        std::vector<std::string> served;
        for (const std::string& name : free)
            if (serves(mount, name)) served.push_back(name);
        if (served.size() == 1) return served.front();
    }
    if (free.size() > 1) {
        std::string names;
        for (const std::string& name : free) names += " " + name;
        throw std::runtime_error(
            "several free USB device controllers (" + names.substr(1) + "): choose one with --udc");
    }
    return free.front();
}

// GadgetFS names its device file after the controller's gadget when it is mounted ("dummy_udc" for
// the controller dummy_udc.0): the file in the mount that the controller's name starts with.
bool matches(const std::string& file, const std::string& udc) { return udc == file || udc.rfind(file + ".", 0) == 0; }

bool serves(const std::string& mount, const std::string& udc)
{
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(mount, error))
        if (matches(entry.path().filename(), udc)) return true;
    return false;
}

std::string device_file(const std::string& mount, const std::string& udc)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::string names;
    for (const fs::directory_entry& entry : fs::directory_iterator(mount, error)) {
        const std::string name = entry.path().filename();
        if (matches(name, udc)) return entry.path();
        names += " " + name;
    }
    throw std::runtime_error("gadgetfs at " + mount + " serves" + (names.empty() ? " nothing" : names) + ", not " +
                             udc + ": mount it again once " + udc + " is the free controller");
}

// The socket's folder: private to root, removed on every exit but SIGKILL.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-gadget.XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error(
                "cannot make a folder in " + pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno));
        path_ = pattern;
        chmod(path_.c_str(), 0700);
    }
    ~PrivateFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int run(const korvane::usb_gadget::GadgetOptions& base, const std::string& asked_udc,
    std::chrono::milliseconds idle_limit, char** command)
{
    if (geteuid() != 0)
        throw std::runtime_error("must run as root: GadgetFS's files and the controller belong to root");
    const std::string mount = mount_of("gadgetfs");
    const std::string udc = choose_udc(asked_udc, mount);
    if (mount.empty()) {
        if (!file_system_known("gadgetfs")) throw std::runtime_error("gadgetfs is not loaded: modprobe gadgetfs");
        throw std::runtime_error(
            "gadgetfs is not mounted: mkdir -p /dev/gadget && mount -t gadgetfs gadgetfs /dev/gadget");
    }
    korvane::usb_gadget::GadgetOptions options = base;
    options.mount = mount;
    options.device_file = device_file(mount, udc);

    // Signals come to this thread only, through sigwaitinfo; the card's threads inherit the mask.
    sigset_t waited;
    sigemptyset(&waited);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&waited, signal_number);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    signal(SIGPIPE, SIG_IGN);  // the control socket's clients may go at any time

    PrivateFolder folder;
    korvane::usb_gadget::GadgetCard card(options);
    const std::string control_path = folder.path() + "/control";
    korvane::usbfs_host::ControlServer server(
        [&card](const std::string& request) { return card.execute(request); }, control_path, idle_limit);
    std::fprintf(stderr, "%s: card %s on %s (%s); control socket %s\n", program_name, options.serial.c_str(),
        udc.c_str(), options.device_file.c_str(), control_path.c_str());

    pid_t pid = -1;
    if (command) {
        if (!card.wait_configured(kConfigureWait))
            std::fprintf(stderr, "%s: no host configured the card within %lld s; running %s anyway\n", program_name,
                static_cast<long long>(kConfigureWait.count()), command[0]);
        setenv(korvane::usbfs_host::kControlEnv, control_path.c_str(), 1);
        const int error = korvane::usbfs_host::spawn_command(command, environ, pid);
        if (error != 0) {
            std::fprintf(stderr, "%s: cannot run %s: %s\n", program_name, command[0], std::strerror(error));
            return 127;
        }
    }
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&waited, &info) < 0) continue;
        if (info.si_signo != SIGCHLD) {
            if (pid < 0) return 0;
            kill(pid, info.si_signo);
            continue;
        }
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0 && argv[0][0]) program_name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    korvane::usb_gadget::GadgetOptions options;
    options.serial = korvane::simulated_card::korvane_card_serial(1);
    std::string udc;
    std::chrono::milliseconds idle_limit = korvane::usbfs_host::kDefaultIdleLimit;
    char** command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--") {
            if (i + 1 >= argc) {
                usage(stderr);
                return 2;
            }
            command = argv + i + 1;
            break;
        }
        if (korvane::usbfs_host::answer_help_or_version(argv[i], program_name, help)) return 0;
        if (arg == "--udc" && has_value && argv[i + 1][0]) {
            udc = argv[++i];
        } else if (arg == "--serial" && has_value && valid_serial(argv[i + 1])) {
            options.serial = argv[++i];
        } else if (!korvane::usbfs_host::read_shared_option(
                       argc, argv, i, options.signal, options.pacing, idle_limit)) {
            usage(stderr);
            return 2;
        }
    }
    try {
        return run(options, udc, idle_limit, command);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program_name, e.what());
        return 125;
    }
}
