// SPDX-License-Identifier: MIT
// korvane_usbfs_host, installed as korvane-sim: see usbfs_host.h.
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control_request.h"
#include "control_server.h"
#include "usbfs_bus.h"
#include "usbfs_host.h"

extern char **environ;

namespace {

using usbfs_host::BusOptions;
using usbfs_host::ControlServer;
using usbfs_host::spawn_command;
using usbfs_host::UsbfsBus;

constexpr const char *kPreload = "libumockdev-preload.so.0";

// The name the program was started by: korvane_usbfs_host in the build tree, korvane-sim installed.
const char *program_name = "korvane-sim";

void usage(FILE *to)
{
    std::fprintf(to,
        "usage: %s [--cards N] [--other-devices M] [--pattern counter|sine] [--pacing]\n"
        "       %*s [--idle-limit SECONDS] [--drop-in] -- COMMAND [ARG...]\n"
        "       %s --help | --version\n",
        program_name, static_cast<int>(std::strlen(program_name)), "", program_name);
}

void help()
{
    usage(stdout);
    std::printf("\nRuns COMMAND with simulated Korvane cards (USB 0426:1000) plugged in, as a normal user.\n"
                "By default the cards sit behind the real libusb 0.1 on a usbfs emulated by umockdev;\n"
                "with --drop-in COMMAND gets the drop-in libusb-0.1.so.4 over a virtual bus instead.\n"
                "\n"
                "  --cards N          simulated cards on the bus, 0 to 100 (default 1)\n"
                "  --other-devices M  other USB devices ahead of the cards, 0 to 100 (default 0; usbfs only)\n"
                "  --pattern KIND     channel three's signal: sine (default) or counter (usbfs only)\n"
                "  --pacing           deliver blocks at USB 2.0 high-speed pace, each card at its own\n"
                "  --idle-limit S     drop a control client that sends no whole line for S seconds (default 10)\n"
                "  --drop-in          use the drop-in libusb instead of emulated usbfs\n"
                "  --help             show this help and exit\n"
                "  --version          show the version and exit\n"
                "\nOnly the user who runs %s (and root) may connect to the bus: its folder\n"
                "$UMOCKDEV_DIR, which holds the device nodes and the control socket\n"
                "$KORVANE_USBFS_CONTROL, is mode 0700 and its sockets 0600, whatever the umask.\n"
                "The exit status is COMMAND's (128 + the signal if it was killed); if %s\n"
                "itself is killed, COMMAND is stopped and the bus removed.\n",
        program_name, program_name);
}

// The drop-in libusb's folder: beside an installed program (<bindir>/../<libdir>/korvane-sim) or
// in the build tree (bin/../virtual_usb_lib). Empty when neither holds the library.
std::string drop_in_folder()
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    std::string folder(exe, std::strrchr(exe, '/') - exe);
    for (const char *relative : {"/../" KORVANE_INSTALL_LIBDIR "/korvane-sim", "/../virtual_usb_lib"}) {
        const std::string candidate = folder + relative;
        if (access((candidate + "/libusb-0.1.so.4").c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

// Runs the command on the drop-in libusb: its folder first on the library path, the cards and
// the pacing in the variables the drop-in reads.
int run_drop_in(const BusOptions &options, char **command)
{
    const std::string folder = drop_in_folder();
    if (folder.empty()) {
        std::fprintf(stderr, "%s: the drop-in libusb-0.1.so.4 is not installed beside the program\n", program_name);
        return 125;
    }
    const char *old = std::getenv("LD_LIBRARY_PATH");
    const std::string path = folder + (old && *old ? ":" + std::string(old) : std::string());
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv("KORVANE_SIM_CARDS", std::to_string(options.cards).c_str(), 1);
    setenv("KORVANE_SIM_PACING", options.pacing ? "1" : "0", 1);
    execvp(command[0], command);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", program_name, command[0], std::strerror(errno));
    return 127;
}

bool parse_count(const char *text, int &out)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!text[0] || *end || value < 0 || value > 100) return false;
    out = static_cast<int>(value);
    return true;
}

pid_t child_pid = -1;

void forward_signal(int signal_number)
{
    if (child_pid > 0) kill(child_pid, signal_number);
}

// The command's environment: ours plus the preload, the control socket and
// what the bus holds.
std::vector<std::string> child_environment(const BusOptions &options, const std::string &control_path)
{
    std::vector<std::string> env;
    std::string preload = kPreload;
    std::string asan = "verify_asan_link_order=0";
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("LD_PRELOAD=", 0) == 0) {
            if (text.size() > 11) preload += ":" + text.substr(11);
        } else if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            if (text.size() > 13) asan = text.substr(13) + ":" + asan;
        } else if (text.rfind(std::string(usbfs_host::kControlEnv) + "=", 0) != 0) {
            env.push_back(text);  // UMOCKDEV_DIR is already ours: the testbed set it
        }
    }
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back(std::string(usbfs_host::kControlEnv) + "=" + control_path);
    env.push_back(std::string(usbfs_host::kCardsEnv) + "=" + std::to_string(options.cards));
    env.push_back(std::string(usbfs_host::kOtherDevicesEnv) + "=" + std::to_string(options.other_devices));
    return env;
}

// The watcher: a process forked before the host starts any thread, which
// outlives the host. When the host ends, however it ends (SIGKILL too),
// its end of the pipe closes; the watcher then stops the command (SIGTERM,
// SIGKILL after kCommandGrace) and removes the testbed. After a normal end
// the host has done both and the watcher finds nothing left to do.
class Watcher {
public:
    Watcher()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid == 0) {
            // The watcher keeps only its end of the pipe (as descriptor 3):
            // no descriptor the host's caller waits on outlives the host.
            dup2(fds[0], 3);
            close_range(4, ~0U, 0);
            watch(3);
        }
        close(fds[0]);
        pipe_ = fds[1];
    }
    ~Watcher() { close(pipe_); }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // What to clean up: the testbed folder, the command until it has ended.
    void tell_testbed(const std::string &root) { send_line("testbed " + root); }
    void tell_command(pid_t pid) { send_line("command " + std::to_string(pid)); }
    void tell_command_ended() { send_line("ended"); }

private:
    static constexpr auto kCommandGrace = std::chrono::seconds(2);

    void send_line(const std::string &line)
    {
        const std::string text = line + "\n";
        (void)!write(pipe_, text.data(), text.size());
    }

    [[noreturn]] static void watch(int from_host)
    {
        // Quiet and out of the terminal's way: Ctrl-C is the host's to forward.
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
        for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal_number, SIG_IGN);
        std::string said, root;
        int command = -1;  // a pidfd, taken while the host is alive and the command its unreaped child
        char buffer[512];
        for (;;) {
            const ssize_t got = read(from_host, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            said.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = said.find('\n')) != std::string::npos; said.erase(0, end + 1)) {
                const std::string line = said.substr(0, end);
                if (line.rfind("testbed ", 0) == 0) root = line.substr(8);
                if (line.rfind("command ", 0) == 0)
                    command = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(line.c_str() + 8), 0));
                if (line == "ended" && command >= 0) {
                    close(command);
                    command = -1;
                }
            }
        }
        if (command >= 0) stop(command);
        if (!root.empty())
            nftw(
                root.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path), 0; }, 16,
                FTW_DEPTH | FTW_PHYS);
        _exit(0);
    }

    static void stop(int pidfd)
    {
        syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
        pollfd ended{pidfd, POLLIN, 0};
        if (poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kCommandGrace).count())) == 0)
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }

    int pipe_ = -1;
};

int run(const BusOptions &options, std::chrono::milliseconds idle_limit, char **command)
{
    Watcher watcher;
    UsbfsBus bus(options);
    watcher.tell_testbed(bus.root_dir());
    const std::string control_path = bus.root_dir() + "/control";
    ControlServer server([&bus](const std::string &request) { return bus.execute(request); }, control_path, idle_limit);

    std::vector<std::string> env = child_environment(options, control_path);
    std::vector<char *> envp;
    for (std::string &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);

    pid_t pid = -1;
    const int spawn_error = spawn_command(command, envp.data(), pid);
    if (spawn_error != 0) {
        std::fprintf(stderr, "%s: cannot run %s: %s\n", program_name, command[0], std::strerror(spawn_error));
        return 127;
    }
    child_pid = pid;
    watcher.tell_command(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    child_pid = -1;
    watcher.tell_command_ended();
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0][0]) program_name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    BusOptions options;
    bool drop_in = false;
    std::chrono::milliseconds idle_limit{10000};
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help") {
            help();
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", program_name, KORVANE_VERSION);
            return 0;
        }
        if (arg == "--drop-in") {
            drop_in = true;
            continue;
        }
        if (arg == "--cards" && i + 1 < argc && parse_count(argv[i + 1], options.cards)) {
            ++i;
        } else if (arg == "--other-devices" && i + 1 < argc && parse_count(argv[i + 1], options.other_devices)) {
            ++i;
        } else if (arg == "--pattern" && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "counter") == 0 || std::strcmp(argv[i + 1], "sine") == 0)) {
            options.signal =
                std::strcmp(argv[++i], "counter") == 0 ? simcard::SignalKind::Counter : simcard::SignalKind::Sine;
        } else if (arg == "--pacing") {
            options.pacing = true;
        } else if (arg == "--idle-limit" && i + 1 < argc && usbfs_host::parse_idle_limit(argv[i + 1], idle_limit)) {
            ++i;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    if (drop_in) return run_drop_in(options, argv + i);
    try {
        return run(options, idle_limit, argv + i);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program_name, e.what());
        return 125;
    }
}
