// SPDX-License-Identifier: MIT
// The host's command on the emulated usbfs bus or on the drop-in libusb: the libraries of the
// program's own it needs, the command's environment, its start and its end.
#include "run_command.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_watcher.h"
#include "control_server.h"
#include "usbfs_host.h"

extern char** environ;

namespace korvane::usbfs_host {
namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";

// The folder of `file`, one of the program's own libraries: beside an installed program
// (<bindir>/../<libdir>/korvane-sim) or in the build tree (`build_folder`, relative to the
// program's). Empty when neither holds it.
std::string own_library_folder(const char* file, const char* build_folder)
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    std::string folder(exe, std::strrchr(exe, '/') - exe);
    for (const char* relative : {"/../" KORVANE_INSTALL_LIBDIR "/korvane-sim", build_folder}) {
        const std::string candidate = folder + relative;
        if (access((candidate + "/" + file).c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

// The drop-in libusb's folder (in the build tree bin/../virtual_usb_lib).
std::string drop_in_folder() { return own_library_folder("libusb-0.1.so.4", "/../virtual_usb_lib"); }

// The lock around umockdev's binds of its emulated uevent sockets (event_socket_lock.c; in the
// build tree beside the program), copied into the testbed: whoever may use the testbed may load it,
// wherever the program is (a build in a 0700 folder, and a program the command runs as another
// user). Empty when it cannot be had; the command then runs with umockdev's preload alone.
std::string event_socket_lock(const std::string& testbed)
{
    constexpr const char* kFile = "libkorvane_usbfs_event_sockets.so";
    const std::string folder = own_library_folder(kFile, "");
    if (folder.empty()) return {};
    const std::string copy = testbed + "/" + kFile;
    const int from = open((folder + "/" + kFile).c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool copied = from >= 0 && to >= 0 && fchmod(to, 0644) == 0;  // whatever the umask
    char buffer[16384];
    for (ssize_t got; copied && (got = read(from, buffer, sizeof buffer)) != 0;)
        copied = got > 0 && write(to, buffer, static_cast<size_t>(got)) == got;
    if (from >= 0) close(from);
    if (to >= 0) copied = close(to) == 0 && copied;
    if (copied) return copy;
    unlink(copy.c_str());
    return {};
}

pid_t child_pid = -1;

void forward_signal(int signal_number)
{
    if (child_pid > 0) kill(child_pid, signal_number);
}

// The command's environment: ours plus the preload, the control socket and
// what the bus holds.
std::vector<std::string> child_environment(
    const BusOptions& options, const std::string& control_path, const std::string& lock)
{
    std::vector<std::string> env;
    std::string preload = lock.empty() ? kPreload : lock + ":" + kPreload;
    std::string asan = "verify_asan_link_order=0";
    for (char** entry = environ; *entry; ++entry) {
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

}  // namespace

int run_drop_in(const BusOptions& options, char** command, const char* program_name)
{
    const std::string folder = drop_in_folder();
    if (folder.empty()) {
        std::fprintf(stderr, "%s: the drop-in libusb-0.1.so.4 is not installed beside the program\n", program_name);
        return 125;
    }
    const char* old = std::getenv("LD_LIBRARY_PATH");
    const std::string path = folder + (old && *old ? ":" + std::string(old) : std::string());
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv("KORVANE_SIM_CARDS", std::to_string(options.cards).c_str(), 1);
    setenv("KORVANE_SIM_PACING", options.pacing ? "1" : "0", 1);
    execvp(command[0], command);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", program_name, command[0], std::strerror(errno));
    return 127;
}

int run_on_usbfs(
    const BusOptions& options, std::chrono::milliseconds idle_limit, char** command, const char* program_name)
{
    Watcher watcher;
    UsbfsBus bus(options);
    watcher.tell_testbed(bus.root_dir());
    const std::string control_path = bus.root_dir() + "/control";
    ControlServer server([&bus](const std::string& request) { return bus.execute(request); }, control_path, idle_limit);

    std::vector<std::string> env = child_environment(options, control_path, event_socket_lock(bus.root_dir()));
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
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

}  // namespace korvane::usbfs_host
