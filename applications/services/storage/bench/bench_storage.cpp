// Throughput of the storage service against direct POSIX I/O on the same folder, in the same
// run: a 32 MiB file written then read sequentially with 512 B, 4 KiB and 64 KiB requests; and
// the round trip of a stat request against a host stat.
//
// The service moves at most 65535 bytes per request, so a 64 KiB call is two requests (65535
// bytes and 1 byte) and two host calls. A second baseline does the direct I/O in those same
// pieces, which separates the cost of the pieces from the cost of the service's round trips.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"

namespace {

constexpr size_t kFileSize = 32u << 20;
constexpr size_t kMaxPiece = 65535;  // the service's largest request
constexpr int kStatRounds = 20000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mib_per_s(double seconds) {
    return (double)kFileSize / (1 << 20) / seconds;
}

struct Pair {
    double api;
    double direct;
    double pieces;  // direct I/O in the service's pieces
};

// Direct write/read of `request` bytes split like the service splits it.
bool write_in_pieces(int fd, const uint8_t* data, size_t request) {
    for (size_t done = 0; done < request;) {
        const size_t piece = std::min(kMaxPiece, request - done);
        if (write(fd, data + done, piece) != (ssize_t)piece) return false;
        done += piece;
    }
    return true;
}

size_t read_in_pieces(int fd, uint8_t* data, size_t request) {
    size_t done = 0;
    while (done < request) {
        const ssize_t got = read(fd, data + done, std::min(kMaxPiece, request - done));
        if (got <= 0) break;
        done += (size_t)got;
    }
    return done;
}

double direct_write(const std::string& path, size_t request, const std::vector<uint8_t>& buffer,
                    bool pieces) {
    unlink(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return 0;
    bool ok = true;
    for (size_t done = 0; ok && done < kFileSize; done += request) {
        ok = pieces ? write_in_pieces(fd, buffer.data(), request)
                    : write(fd, buffer.data(), request) == (ssize_t)request;
    }
    close(fd);
    return ok ? mib_per_s(seconds_since(start)) : 0;
}

double direct_read(const std::string& path, size_t request, std::vector<uint8_t>& buffer,
                   bool pieces) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    size_t total = 0;
    while (true) {
        const ssize_t got = pieces ? (ssize_t)read_in_pieces(fd, buffer.data(), request)
                                   : read(fd, buffer.data(), request);
        if (got <= 0) break;
        total += (size_t)got;
    }
    close(fd);
    return total == kFileSize ? mib_per_s(seconds_since(start)) : 0;
}

Pair write_once(Storage* storage, const std::string& host_dir, size_t request,
                std::vector<uint8_t>& buffer) {
    Pair result = {};
    // Through the service: a new file, written in place.
    storage_common_remove(storage, "/ext/bench.bin");
    File* file = storage_file_alloc(storage);
    auto start = std::chrono::steady_clock::now();
    if (!storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_NEW)) return {};
    for (size_t done = 0; done < kFileSize; done += request) {
        storage_file_write(file, buffer.data(), request);
    }
    storage_file_close(file);
    result.api = mib_per_s(seconds_since(start));
    storage_file_free(file);

    const std::string path = host_dir + "/direct.bin";
    result.pieces = direct_write(path, request, buffer, true);
    result.direct = direct_write(path, request, buffer, false);
    return result;
}

Pair read_once(Storage* storage, const std::string& host_dir, size_t request,
               std::vector<uint8_t>& buffer) {
    Pair result = {};
    File* file = storage_file_alloc(storage);
    auto start = std::chrono::steady_clock::now();
    storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
    size_t total = 0;
    while (true) {
        const size_t got = storage_file_read(file, buffer.data(), request);
        total += got;
        if (got < request) break;
    }
    storage_file_close(file);
    result.api = total == kFileSize ? mib_per_s(seconds_since(start)) : 0;
    storage_file_free(file);

    const std::string path = host_dir + "/direct.bin";
    result.pieces = direct_read(path, request, buffer, true);
    result.direct = direct_read(path, request, buffer, false);
    return result;
}

}  // namespace

int main() {
    StorageHarness harness;
    Storage* storage = harness.storage();
    std::vector<uint8_t> buffer(64 * 1024);
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = (uint8_t)(i * 31);

    printf("storage: 32 MiB sequential, storage API vs direct POSIX on %s\n",
           harness.ext_dir().c_str());
    printf("%-8s %-6s %10s %13s %6s   %16s %6s\n", "request", "op", "api MiB/s", "direct MiB/s",
           "ratio", "direct in pieces", "ratio");
    for (size_t request : {size_t(512), size_t(4096), size_t(65536)}) {
        // Best of three runs each, to damp the noise of a shared machine.
        Pair best_write = {};
        Pair best_read = {};
        const auto best = [](const Pair& a, const Pair& b) {
            return Pair{std::max(a.api, b.api), std::max(a.direct, b.direct),
                        std::max(a.pieces, b.pieces)};
        };
        for (int run = 0; run < 3; run++) {
            best_write = best(best_write, write_once(storage, harness.ext_dir(), request, buffer));
            best_read = best(best_read, read_once(storage, harness.ext_dir(), request, buffer));
        }
        const auto ratio = [](double api, double direct) { return direct > 0 ? api / direct : 0; };
        for (const auto& [name, pair] : {std::pair<const char*, Pair>{"write", best_write},
                                         std::pair<const char*, Pair>{"read", best_read}}) {
            printf("%-8zu %-6s %10.1f %13.1f %6.2f   %16.1f %6.2f\n", request, name, pair.api,
                   pair.direct, ratio(pair.api, pair.direct), pair.pieces,
                   ratio(pair.api, pair.pieces));
        }
    }

    // Round trip of one request: stat of an existing file.
    FileInfo info;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kStatRounds; i++) storage_common_stat(storage, "/ext/bench.bin", &info);
    const double api_us = seconds_since(start) * 1e6 / kStatRounds;
    const std::string host_file = harness.ext_dir() + "/bench.bin";
    struct stat st;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kStatRounds; i++) stat(host_file.c_str(), &st);
    const double direct_us = seconds_since(start) * 1e6 / kStatRounds;
    printf("stat round trip: api %.2f us, direct %.2f us (%d calls)\n", api_us, direct_us,
           kStatRounds);
    storage_common_remove(storage, "/ext/bench.bin");
    return 0;
}
