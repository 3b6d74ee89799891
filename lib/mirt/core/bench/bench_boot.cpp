/*
 * Measures start-up latency by spawning a process with its stdout on a pipe, reading until a
 * marker string appears, and then killing it. bench_boot_to_startup_ms runs the simulator found
 * beside this executable, each time with a fresh temporary data folder and every port argument set
 * to 0. bench_bare_process_ms runs a shell that prints the same line, as a baseline. Both return
 * the median of their repetitions, or -1 as soon as one spawn, read or setup step fails.
 */
#include "bench_boot.h"

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Spawns `argv`, reads its stdout until `marker` appears, kills it; milliseconds, or -1.
double time_until_line(const std::vector<std::string>& args, const char* marker) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // stderr goes to /dev/null, and the child's copy of the read end is closed.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end; otherwise read would never return 0 after the child
    // exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string seen;
    char buffer[4096];
    double elapsed = -1;
    // Searching the accumulated text finds a marker even when it is split across two reads. End of
    // file before the marker leaves elapsed at -1.
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        seen.append(buffer, (size_t)n);
        if (seen.find(marker) != std::string::npos) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    // The child is killed whether or not the marker arrived, and waitpid reaps it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return elapsed;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value; with 7 runs it is the 4th smallest.
    return values[values.size() / 2];
}

}  // namespace

double bench_boot_to_startup_ms(int repetitions) {
    char self[PATH_MAX];
    // readlink does not NUL-terminate, so one byte is kept free for the terminator.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    const auto sim = std::filesystem::path(self).parent_path() / "dravik-sim";
    if (!std::filesystem::exists(sim)) return -1;

    std::vector<double> runs;
    for (int i = 0; i < repetitions; i++) {
        char dir[] = "/tmp/dravik-bench-boot-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, which is why dir is a writable array.
        if (!mkdtemp(dir)) return -1;
        const double ms =
            time_until_line({sim.string(), "--data", dir, "--cli-port", "0", "--http-port", "0",
                             "--usb-http-port", "0", "--board-port", "0"},
                            "Startup complete");
        std::filesystem::remove_all(dir);
        // One failed run makes the whole figure -1.
        if (ms < 0) return -1;
        runs.push_back(ms);
    }
    return median(runs);
}

double bench_bare_process_ms(int repetitions) {
    std::vector<double> runs;
    for (int i = 0; i < repetitions; i++) {
        // The sleep keeps the shell alive after the line, so it is killed as the simulator is
        // rather than exiting by itself.
        const double ms = time_until_line({"/bin/sh", "-c", "echo Startup complete; sleep 5"},
                                          "Startup complete");
        if (ms < 0) return -1;
        runs.push_back(ms);
    }
    return median(runs);
}
