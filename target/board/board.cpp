/*
 * Keeps the simulated board's process-wide state and the actions around it. board_parse_options
 * turns the command line into BoardOptions. board_init then stores them and argv, reads the reset
 * count carried in the environment, and creates the data folder with its ext, bkp and board
 * subfolders, resolving it to the absolute path that the path helpers use afterwards. A processor
 * reset re-executes the same binary with the saved argv and an incremented count in the
 * environment, so the count survives while all memory starts afresh; a power loss first removes
 * the boot record. The file helpers read whole files and replace files through a synced temporary.
 */
#include "board/board.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// These are empty until board_init has run.
BoardOptions g_options;
std::string g_data_dir;
std::vector<std::string> g_argv;
// It stays 0 at power-on, because the environment variable is only set by board_processor_reset.
uint32_t g_reset_count = 0;

constexpr const char* kResetCountEnv = "DRAVIK_RESET_COUNT";
constexpr const char* kBootRecordFile = "boot_record.bin";

bool make_dir(const std::string& path, std::string* error) {
    // An existing path is accepted only if stat shows it is a directory; a plain file of that name
    // fails with its own message.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        *error = path + " exists and is not a folder";
        return false;
    }
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
}

// Closes every descriptor above stderr before the process image is replaced, so listening
// sockets and files of the previous run do not leak into the next one.
void close_inherited_descriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    std::vector<int> fds;
    // The listing's own descriptor is skipped here and released by closedir; "." and ".." parse as
    // 0 and are dropped by the fd > 2 test.
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (fd > 2 && fd != own) fds.push_back(fd);
    }
    closedir(dir);
    // The descriptors are closed only after the listing is finished, so closing does not change
    // the directory while it is being read.
    for (int fd : fds) close(fd);
}

}  // namespace

std::string board_usage() {
    return "usage: dravik-sim [options]\n"
           "  --data DIR            data folder of the device (default ./sim-data)\n"
           "  --log-file FILE       also append the log port's bytes to FILE\n"
           "  --listen ADDR         host address of the Wi-Fi side (default 127.0.0.1)\n"
           "  --http-port PORT      host port of device port 80 over Wi-Fi (default 8080)\n"
           "  --usb-http-port PORT  host port of device port 80 over USB (default 8090)\n"
           "  --cli-port PORT       host port of device port 23 over Wi-Fi (default 2323)\n"
           "  --board-port PORT     board control on loopback (default 8081)\n"
           "  --ext-size-mb N       limit the /ext volume to N MiB (default: the host's space)\n"
           "  --wifi-unprovisioned  a fresh data folder gets no Wi-Fi credentials from the board\n"
           "  --host NAME=ADDR[:PORT]  the uplink resolves NAME to a peer on loopback "
           "(repeatable)\n"
           "  Port 0 picks a free port; the ports in use are written to board/ports.json.\n";
}

bool board_parse_options(const std::vector<std::string>& args, BoardOptions* options,
                         std::string* error) {
    // Options that take a value, as "--name VALUE" or "--name=VALUE".
    const struct {
        const char* name;
        std::string BoardOptions::*field;
    } valued[] = {
        {"--data", &BoardOptions::data_dir},
        {"--log-file", &BoardOptions::log_file},
        {"--listen", &BoardOptions::listen_address},
        {"--ext-size-mb", &BoardOptions::ext_size_mb},
    };
    const struct {
        const char* name;
        uint16_t BoardOptions::*field;
    } ports[] = {
        {"--http-port", &BoardOptions::http_port},
        {"--usb-http-port", &BoardOptions::usb_http_port},
        {"--cli-port", &BoardOptions::cli_port},
        {"--board-port", &BoardOptions::board_port},
    };
    // --help only sets a flag and parsing goes on, so a later bad option still makes the call
    // fail.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options->help = true;
            continue;
        }
        if (arg == "--wifi-unprovisioned") {
            options->wifi_unprovisioned = true;
            continue;
        }
        // Each --host is appended, so the option can repeat; the "--host=" form takes everything
        // after its 7 characters.
        if (arg == "--host" || arg.rfind("--host=", 0) == 0) {
            if (arg == "--host" && i + 1 >= args.size()) {
                *error = "--host needs NAME=ADDR[:PORT]";
                return false;
            }
            options->hosts.push_back(arg == "--host" ? args[++i] : arg.substr(7));
            continue;
        }
        bool known = false;
        // Port options are tried first. In the "--name VALUE" form the next argument is taken as
        // the value whatever it looks like.
        for (const auto& option : ports) {
            const std::string name = option.name;
            std::string value;
            if (arg == name && i + 1 < args.size()) {
                value = args[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
            } else if (arg == name) {
                *error = name + " needs a value";
                return false;
            } else {
                continue;
            }
            char* end = nullptr;
            const unsigned long port = strtoul(value.c_str(), &end, 10);
            // strtoul would accept a leading '-' and wrap it around, hence the explicit check.
            // "8080x" fails on the end pointer and "70000" on the range, while "0" is accepted and
            // means a free port.
            if (value.empty() || *end != '\0' || port > 65535 || value[0] == '-') {
                *error = name + " needs a port number from 0 to 65535";
                return false;
            }
            options->*option.field = (uint16_t)port;
            known = true;
            break;
        }
        for (const auto& option : valued) {
            // This table is skipped when a port option already matched this argument.
            if (known) break;
            const std::string name = option.name;
            std::string value;
            if (arg == name) {
                if (i + 1 >= args.size()) {
                    *error = name + " needs a value";
                    return false;
                }
                value = args[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
            } else {
                continue;
            }
            // An empty value such as "--data=" is refused.
            if (value.empty()) {
                *error = name + " needs a value";
                return false;
            }
            options->*option.field = value;
            known = true;
            break;
        }
        // Anything unmatched is an error, including bare words that are not options.
        if (!known) {
            *error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

bool board_init(const BoardOptions& options, int argc, char** argv, std::string* error) {
    g_options = options;
    // argv is copied into strings so that a later reset can exec it after the original array is
    // gone.
    g_argv.assign(argv, argv + argc);
    if (const char* count = getenv(kResetCountEnv))
        g_reset_count = (uint32_t)strtoul(count, nullptr, 10);

    if (!make_dir(options.data_dir, error)) return false;
    char resolved[PATH_MAX];
    // realpath needs the folder to exist, so it runs after make_dir; the stored absolute path
    // stays correct if the working directory changes later.
    if (!realpath(options.data_dir.c_str(), resolved)) {
        *error = "cannot resolve " + options.data_dir + ": " + strerror(errno);
        return false;
    }
    g_data_dir = resolved;
    for (const char* sub : {"ext", "bkp", "board"}) {
        if (!make_dir(g_data_dir + "/" + sub, error)) return false;
    }
    return true;
}

const BoardOptions& board_options() {
    return g_options;
}

std::string board_data_path() {
    return g_data_dir;
}

std::string board_state_path(const std::string& name) {
    return g_data_dir + "/board/" + name;
}

bool board_write_file_atomic(const std::string& path, const void* data, size_t size) {
    const std::string temp = path + ".tmp";
    // O_TRUNC overwrites any .tmp left behind by an interrupted earlier write.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // Short writes continue from where they stopped and EINTR retries, so the loop ends only when
    // every byte is written or on a real error.
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += (size_t)n;
    }
    // fsync comes before rename, so the new name never points at content that is not yet on disk;
    // on any failure the temporary is removed and the old file stays.
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool board_read_file(const std::string& path, std::vector<uint8_t>* data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // `data` is cleared only after the open succeeds, so a missing file leaves it untouched; a
    // read error can leave it partly filled.
    data->clear();
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        data->insert(data->end(), buffer, buffer + n);
    }
    close(fd);
    return true;
}

uint32_t board_reset_count() {
    return g_reset_count;
}

void board_processor_reset() {
    // exec discards the stdio buffers, so anything still pending in them would be lost without
    // this flush.
    fflush(stdout);
    fflush(stderr);
    close_inherited_descriptors();
    const std::string count = std::to_string(g_reset_count + 1);
    // The new process image inherits the environment, which is how the count reaches the next
    // board_init.
    setenv(kResetCountEnv, count.c_str(), 1);
    std::vector<char*> argv;
    // The pointers refer into g_argv's strings, which stay alive until execv replaces the image.
    for (auto& arg : g_argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // /proc/self/exe runs the same binary even when argv[0] is relative or names something else.
    execv("/proc/self/exe", argv.data());
    // exec only fails when the binary vanished; nothing sensible is left to do.
    fprintf(stderr, "processor reset failed: %s\n", strerror(errno));
    // _exit skips the atexit handlers and static destructors of this run.
    _exit(4);
}

void board_power_loss() {
    // The result of unlink is ignored, so a missing boot record does not stop the reset.
    unlink(board_state_path(kBootRecordFile).c_str());
    board_processor_reset();
}
